#!/usr/bin/env bash
# Cuts the source release, builds and installs it into a scratch prefix as the README says, and
# makes the .deb and the .rpm from it with dpkg-buildpackage and rpmbuild; checks that the three
# hold exactly the expected files, that the program in each runs, that the man page is free of
# warnings, that every version and date comes from the release, and that lintian and rpmlint
# pass the packages. Nothing is written into the build directory that runs the test, and HOME
# and TMPDIR are the test's own for every tool it starts.
#
# usage: install_test.sh BUILD-DIR SOURCE-DIR, with TERMFLAG_VERSION, TERMFLAG_RELEASE_DATE and
# TERMFLAG_COMPRESSED_DOCS (1 or 0) in the environment. Exits 77 when a tool some part needs is
# missing and nothing failed.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/packages.sh
source "$(dirname "$0")/packages.sh"
usage="usage: install_test.sh BUILD-DIR SOURCE-DIR"
source=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
release_date=${TERMFLAG_RELEASE_DATE:?}
compressed=${TERMFLAG_COMPRESSED_DOCS:?}
need readelf
# The builds here are the test's own, clean of an outer make's jobserver and flags.
unset MAKEFLAGS MFLAGS MAKELEVEL
make_work
export HOME=$work/home TMPDIR=$work/tmp
mkdir "$HOME" "$TMPDIR"

gz=""
[ "$compressed" = 1 ] && gz=.gz
completions=(
  share/bash-completion/completions/termflag
  share/fish/vendor_completions.d/termflag.fish
)
installed_files=(bin/termflag "${completions[@]}" "share/doc/termflag/changelog$gz"
  share/doc/termflag/copyright "share/man/man1/termflag.1$gz" share/zsh/site-functions/_termflag)
# Each distribution's documents where its tools put them; Debian's zsh looks in
# vendor-completions, the others in site-functions.
deb_files=(bin/termflag "${completions[@]}" share/doc/termflag/changelog.Debian.gz
  share/doc/termflag/copyright share/man/man1/termflag.1.gz share/zsh/vendor-completions/_termflag)
rpm_files=(bin/termflag "${completions[@]}" share/doc/termflag/NEWS.md share/doc/termflag/README.md
  share/licenses/termflag/LICENSE share/man/man1/termflag.1.gz share/zsh/site-functions/_termflag)

# Compares a tree's or a package's sorted file list with the expected files under /usr.
same_files() {
  local what=$1 listing=$2 expected
  shift 2
  expected=$(printf '/usr/%s\n' "$@" | LC_ALL=C sort)
  [ "$listing" = "$expected" ] ||
    fail "$what holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$listing"))"
}
tree_files() { (cd "$1" && find . -type f -o -type l | sed 's|^\./|/|' | LC_ALL=C sort); }

# Checks an installed or unpacked tree under a /usr-like prefix, whose binary is static or not.
check_tree() {
  local what=$1 prefix=$2 static=$3 man=$2/share/man/man1/termflag.1$4
  "$prefix/bin/termflag" --list | grep -qx pride || fail "$what: termflag does not run"
  local interpreter=0
  readelf -lW "$prefix/bin/termflag" | grep -q 'INTERP' && interpreter=1
  [ "$interpreter" != "$static" ] ||
    fail "$what: bin/termflag is $( ((static)) && echo not) statically linked, unlike its build"
  if [ -n "$4" ]; then
    # gzip -9n: no name or time stamp in the header (reproducible), best compression.
    [ "$(od -An -tx1 -N10 "$man" | tr -d ' \n')" = 1f8b0800000000000203 ] ||
      fail "$what: the man page is not compressed with gzip -9n"
  fi
  local first
  first=$( (if [ -n "$4" ]; then gzip -dc "$man"; else cat "$man"; fi) | head -n 1)
  [ "$first" = ".TH TERMFLAG 1 $release_date \"termflag $version\" \"User Commands\"" ] ||
    fail "$what: the man page is not dated $release_date for version $version: $first"
}

cut_release "$source" "$version" "$release_date" "$work" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; exit 1; }
release=$work/termflag-$version.tar.gz

# The README's build and install, in a tree of the test's own.
tar -xzf "$release" -C "$work"
tree=$work/termflag-$version
(cmake -S "$tree" -B "$tree/build" && cmake --build "$tree/build" -j"$(nproc)" &&
  cmake --install "$tree/build" --prefix "$work/prefix") >"$work/install.log" 2>&1 ||
  { failing_lines "$work/install.log"; fail "the README's build and install failed"; exit 1; }
static=0
grep -q '^TERMFLAG_STATIC:BOOL=ON$' "$tree/build/CMakeCache.txt" && static=1
same_files "the installed tree" "$(tree_files "$work/prefix" | sed 's|^|/usr|')" "${installed_files[@]}"
check_tree installed "$work/prefix" "$static" "$gz"
if command -v groff >/dev/null; then
  man="$work/prefix/share/man/man1/termflag.1$gz"
  warnings=$( (if [ -n "$gz" ]; then gzip -dc "$man"; else cat "$man"; fi) | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
else
  skip "man page lint: groff is not installed"
fi

if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  skip "packages: dpkg-buildpackage or debhelper is not installed (apt-get install dpkg-dev debhelper)"
  finish "install and package"
elif ! command -v rpmbuild >/dev/null; then
  skip "packages: rpmbuild is not installed (apt-get install rpm)"
  finish "install and package"
fi
build_packages "$release" "$work/packages" || finish "install and package"

deb=$(ls "$work"/packages/deb/termflag_*.deb)
same_files "the .deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)" \
  "${deb_files[@]}"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail ".deb: version is not $version-1"
dpkg-deb -x "$deb" "$work/deb-root"
check_tree ".deb" "$work/deb-root/usr" 0 .gz
changelog=$(gzip -dc "$work/deb-root/usr/share/doc/termflag/changelog.Debian.gz")
[ "$(dpkg-parsechangelog -l - -S Version <<<"$changelog")" = "$version-1" ] ||
  fail ".deb: the changelog's newest entry is not $version-1"
[ "$(date -u -d "$(dpkg-parsechangelog -l - -S Date <<<"$changelog")" +%F)" = "$release_date" ] ||
  fail ".deb: the changelog's newest entry is not dated $release_date"
if command -v lintian >/dev/null; then
  # Every tag is shown, overridden ones too, so that no override can hide anything: there are
  # none. Errors and warnings fail; information tags are only shown.
  report=$(lintian --display-info --show-overrides --fail-on none "$deb" 2>&1 |
    grep -v '^running with root privileges is not recommended!$') || true
  [ -z "$report" ] || echo "$report"
  # A first upload closes no bug: the one warning allowed.
  grep -E '^(E|W|O): ' <<<"$report" | grep -qv '^W: termflag: initial-upload-closes-no-bugs ' &&
    fail "lintian finds errors or warnings, or uses an override, in the .deb"
else
  skip "lintian: not installed (apt-get install lintian)"
fi

rpm=$(ls "$work"/packages/rpm/RPMS/*/termflag-"$version"-*.rpm)
# The debug information and the sources it names, in packages of their own.
for debug in debuginfo debugsource; do
  ls "$work"/packages/rpm/RPMS/*/termflag-$debug-"$version"-*.rpm >/dev/null 2>&1 ||
    fail "rpmbuild made no termflag-$debug package"
done
rpm -qpl "$work"/packages/rpm/RPMS/*/termflag-debugsource-*.rpm 2>/dev/null | grep -q '/src/cli/main\.cpp$' ||
  fail "the debugsource package does not hold src/cli/main.cpp"
rpm_query() { rpm -qp --qf "$1" "$rpm"; }
same_files "the .rpm" "$(rpm_query '[%{FILEMODES:perms} %{FILENAMES}\n]' | sed -n 's/^[-l][^ ]* //p' |
  LC_ALL=C sort)" "${rpm_files[@]}"
# Its only directories are its own, readable by all: the others belong to the system and to the
# shells' packages.
directories=$(rpm_query '[%{FILEMODES:perms} %{FILENAMES}\n]' | grep '^d' || true)
[ "$directories" = $'drwxr-xr-x /usr/share/doc/termflag\ndrwxr-xr-x /usr/share/licenses/termflag' ] ||
  fail ".rpm: owns other directories than its doc and licence directories:"$'\n'"$directories"
[ "$(rpm_query '%{VERSION}')" = "$version" ] || fail ".rpm: version is not $version"
[[ "$(rpm -qp --changelog "$rpm" | head -n 1)" == "* "*" - $version-1" ]] ||
  fail ".rpm: the changelog's newest entry is not $version-1"
if command -v rpm2cpio >/dev/null && command -v cpio >/dev/null; then
  mkdir "$work/rpm-root"
  rpm2cpio "$rpm" | (cd "$work/rpm-root" && cpio -idm --quiet)
  check_tree ".rpm" "$work/rpm-root/usr" 0 .gz
else
  skip ".rpm contents: rpm2cpio or cpio is not installed"
fi
if command -v rpmlint >/dev/null; then
  sh "$source/packaging/rpm/rpmlint-filters" >"$work/rpmlintrc"
  status=0
  report=$(rpmlint -c "$source/packaging/rpm/rpmlint.toml" -r "$work/rpmlintrc" "$rpm" 2>&1 |
    grep -v '^running with root privileges is not recommended!$') || status=$?
  echo "$report"
  if grep ': E: ' <<<"$report" >/dev/null || [ "$status" != 0 ]; then
    fail "rpmlint finds errors in the .rpm"
  fi
  grep -q ' 1 packages and 0 specfiles checked' <<<"$report" || fail "rpmlint did not check the .rpm"
else
  skip "rpmlint: not installed (apt-get install rpmlint)"
fi

finish "install and package"
