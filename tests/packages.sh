# shellcheck shell=bash
# Shared by the tests of the source release and the packages (source it after tests/lib.sh):
# cutting the release, making the packages from it with each distribution's own tools, and
# showing what failed in a nested build's log.

# failing_lines LOG: the lines of a build or test log that say what failed, each with a little
# context, and the log's last lines; a long log is not shown whole.
failing_lines() {
  local log=$1
  echo "---- what failed in $log:"
  grep -nE -B3 -A8 '(^|[^A-Za-z_])(error|Error|ERROR|FAIL|Failed|failed|\*\*\*)([^A-Za-z_]|$)' "$log" |
    head -n 200 || true
  echo "---- the end of $log:"
  tail -n 15 "$log"
}

# cut_release SOURCE-DIR VERSION RELEASE-DATE OUT-DIR: makes termflag-VERSION.tar.gz in OUT-DIR as
# the package_source target does, without writing into any build directory.
cut_release() {
  local source=$1 version=$2 release_date=$3 out=$4
  mkdir -p "$out"
  cmake -DSOURCE="$source" -DNAME="termflag-$version" -DOUTPUT="$out/termflag-$version.tar.gz" \
    -DEPOCH="$(date -u -d "$release_date" +%s)" -P "$source/cmake/SourceRelease.cmake"
}

# build_packages RELEASE OUT-DIR [COMMAND...]: makes the .deb (dpkg-buildpackage -b, with the
# release's packaging/debian as debian/) in OUT-DIR/deb and the RPMs (rpmbuild -tb, with Fedora's
# debuginfo defaults from packaging/rpm/fedora.macros) in OUT-DIR/rpm/RPMS, each run under
# COMMAND (another user, say) when given. The tests are left out (nocheck): the suite has run on
# these sources already. HOME and TMPDIR are OUT-DIR's own.
build_packages() {
  local release=$1 out=$2
  shift 2
  local name jobs packager machine
  # rpmbuild builds for the machine uname names, which a personality (linux32) changes: it runs
  # in the test's own, so that the packages are for the machine the test runs on.
  machine=$(uname -m)
  name=$(basename "$release" .tar.gz)
  # Set by the build system, not the RPM build file, as Fedora's builders do.
  packager=$(tar -xzOf "$release" "$name/packaging/debian/control" | sed -n 's/^Maintainer: //p')
  jobs=$(nproc)
  mkdir -p "$out/deb" "$out/home" "$out/tmp"
  cp "$release" "$out/"
  release=$out/$name.tar.gz
  tar -xzf "$release" -C "$out/deb"
  tar -xzOf "$release" "$name/packaging/rpm/fedora.macros" >"$out/fedora.macros"
  cp -r "$out/deb/$name/packaging/debian" "$out/deb/$name/debian"
  # Another user's build: OUT-DIR is theirs, as the directory it lies in is.
  [ "$(id -u)" != 0 ] || [ $# = 0 ] || chown -R --reference="$(dirname "$out")" "$out"
  if ! (cd "$out/deb/$name" && "$@" env HOME="$out/home" TMPDIR="$out/tmp" \
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$out/deb.log" 2>&1; then
    failing_lines "$out/deb.log"
    fail "dpkg-buildpackage failed on $release"
    return 1
  fi
  if ! (cd "$out" && "$@" setarch "$machine" env HOME="$out/home" TMPDIR="$out/tmp" \
    rpmbuild -tb --nodeps --nocheck --load "$out/fedora.macros" --define "_topdir $out/rpm" \
    --define "_smp_build_ncpus $jobs" --define "packager $packager" "$release") >"$out/rpm.log" 2>&1; then
    failing_lines "$out/rpm.log"
    fail "rpmbuild -tb failed on $release"
    return 1
  fi
}
