#!/usr/bin/env bash
# Builds termflag twice from the same sources and checks that the .deb, the .rpm, the source
# release and the unstripped binary come out the same byte for byte. The second build differs in
# everything that must not matter: the user (an unprivileged one, nobody, when the test runs as
# root), the umask (077 against 022), the personality (linux32, which makes uname say i686 on
# x86-64), a stray build directory and a packager's debian/ in its tree, its directory and the
# length of its path, its filesystem (tmpfs, where /dev/shm is one; the first build is beside
# BUILD-DIR), the checkout's file modes (group-writable, as under umask 002) and file times
# (years apart), the time (400 days on, where faketime is installed), the host name (where it
# may make a namespace of its own), the time zone and the locale. Both builds carry debug
# information, in which the build path would otherwise show. Then checks that the packages take
# their times from the release date, or from a SOURCE_DATE_EPOCH that the caller sets.
#
# usage: repro_test.sh SOURCE-DIR BUILD-DIR, with TERMFLAG_VERSION and TERMFLAG_RELEASE_DATE in
# the environment. Exits 77 when a tool it needs is missing.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
usage="usage: repro_test.sh SOURCE-DIR BUILD-DIR"
source=$(realpath "${1:?$usage}")
build=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
release_date=${TERMFLAG_RELEASE_DATE:?}
# The release's own run of its tests: the same sources were just compared outside it.
[ -z "${TERMFLAG_INSIDE_DIST_TEST:-}" ] || skip_all "this is the source release's own test run"
need cmake cpack dpkg-deb rpmbuild rpm tar
unset SOURCE_DATE_EPOCH
# The builds here are the test's own: under make -jN (dh_auto_test, say) the outer make's
# jobserver descriptors are not open in them, and its flags are not theirs.
unset MAKEFLAGS MFLAGS MAKELEVEL

# The first build is beside the build directory that runs the test, the second on tmpfs.
make_work "$build/reproducible.XXXXXX"
other=""
# shellcheck disable=SC2016  # expanded at the end, once $other is known
on_exit 'rm -rf ${other:+"$other"}'
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  other=$(mktemp -d /dev/shm/termflag-reproducible.XXXXXX)
else
  other=$(mktemp -d)
fi
echo "first build on $(stat -f -c %T "$work"), second on $(stat -f -c %T "$other")"
[ "$(stat -f -c %T "$work")" != "$(stat -f -c %T "$other")" ] ||
  echo "note: both builds are on the same kind of filesystem"

# The files of the checkout, as the source release holds them (in git, those git tracks).
echo "sources: the release of $source"
(cd "$work" && cpack --config "$build/CPackSourceConfig.cmake" -B "$work/release") \
  >"$work/release.log" 2>&1 || { cat "$work/release.log"; exit 1; }
copy() {  # destination
  mkdir -p "$1"
  tar -xzf "$work/release/termflag-$version.tar.gz" -C "$1" --strip-components=1 --no-same-owner
}
first=$work/termflag
second=$other/a-much-longer-directory-name/termflag-$version-checkout
copy "$first"
copy "$second"
chmod -R g+w "$second"
# What a tree may hold besides the sources, none of which goes into the release: an earlier
# build in a directory of any name, a dh build's, and a packager's debian/ with quilt's .pc/.
mkdir -p "$second/stray-build/CMakeFiles" "$second/obj-x86_64-linux-gnu" "$second/debian" "$second/.pc"
echo "# stray" >"$second/stray-build/CMakeCache.txt"
echo stray >"$second/stray-build/CMakeFiles/stray.txt"
echo "# stray" >"$second/obj-x86_64-linux-gnu/CMakeCache.txt"
echo stray >"$second/debian/control"
echo stray >"$second/.pc/applied-patches"
echo stray >"$second/stray.deb"
find "$second" -exec touch -h -d '2001-02-03 04:05:06 UTC' {} +

runner=()
if unshare --uts true 2>/dev/null; then
  runner+=(unshare --uts sh -c 'hostname termflag-other-host && exec "$@"' -)
else
  echo "note: both builds run on the same host name (unshare --uts needs root)"
fi
# Another user: as root, nobody, who then owns the second tree (and a home of its own there).
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  mkdir -p "$other/home"
  chown -R nobody "$other"
  runner+=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$other/home")
  echo "second build as nobody"
else
  echo "note: both builds run as $(id -un) (another user needs root and setpriv)"
fi
# The 32-bit personality, where the machine has one.
if command -v linux32 >/dev/null && linux32 true 2>/dev/null; then
  runner+=(linux32)
  echo "second build under linux32: uname -m says $(linux32 uname -m)"
else
  echo "note: both builds run with the same personality (no linux32)"
fi
if command -v faketime >/dev/null; then
  runner+=(faketime -f +400d)
else
  echo "note: the second build runs only a little later (faketime is not installed)"
fi

build() {  # tree, umask, time zone, locale, the command to run the build under
  local tree=$1 mask=$2 zone=$3 locale=$4
  shift 4
  (cd "$tree" && umask "$mask" && export TZ=$zone LC_ALL=$locale &&
    "$@" bash -ec 'cmake -S . -B build -DTERMFLAG_TESTS=OFF -DCMAKE_CXX_FLAGS=-g
      cmake --build build -j"$(nproc)"
      cmake --build build --target package_source
      cd build && cpack -G DEB && cpack -G RPM') >"$tree.log" 2>&1 || {
    tail -n 40 "$tree.log"
    fail "the build in $tree failed"
    exit 1
  }
}
build "$first" 022 UTC C
build "$second" 077 Pacific/Kiritimati C.UTF-8 "${runner[@]}"

# The unstripped binary too: its debug information names the source files.
artifacts=(termflag-"$version".tar.gz "$(cd "$first/build" && ls termflag_*.deb)"
  "$(cd "$first/build" && ls termflag-*.rpm)" termflag)
for artifact in "${artifacts[@]}"; do
  a=$first/build/$artifact
  b=$second/build/$artifact
  if [ ! -f "$b" ]; then
    fail "the second build made no $artifact"
  elif cmp -s "$a" "$b"; then
    echo "same: $artifact"
  else
    fail "$artifact differs between the two builds"
    if command -v diffoscope >/dev/null; then
      diffoscope --no-progress --text - --max-text-report-size 30000 "$a" "$b" || true
    else
      echo "(diffoscope, if installed, shows what differs)"
    fi
  fi
done

# Every time in the packages is midnight UTC of the release date, or SOURCE_DATE_EPOCH if set.
times() {  # directory: each distinct time in the .deb, the .rpm and the source release in it
  {
    { dpkg-deb --fsys-tarfile "$1"/*.deb | tar -tv --full-time --utc
      tar -tvz --full-time --utc -f "$1/termflag-$version.tar.gz"; } |
      awk '{ print $4 " " $5 }' | sort -u | while read -r time; do date -u -d "$time" +%s; done
    rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$1"/*.rpm
  } | sort -u
}
release=$(date -u -d "$release_date" +%s)
[ "$(times "$first/build")" = "$release" ] ||
  fail "the packages hold other times than $release_date 00:00 UTC: $(times "$first/build" | tr '\n' ' ')"
epoch=1234567890
(cd "$first/build" && export SOURCE_DATE_EPOCH=$epoch && cpack -G DEB -B "$work/epoch" &&
  cpack -G RPM -B "$work/epoch" && cpack --config CPackSourceConfig.cmake -B "$work/epoch") \
  >"$work/epoch.log" 2>&1 || { cat "$work/epoch.log"; fail "packing with SOURCE_DATE_EPOCH=$epoch failed"; }
[ "$(times "$work/epoch")" = "$epoch" ] ||
  fail "the packages do not take their times from SOURCE_DATE_EPOCH=$epoch: $(times "$work/epoch" | tr '\n' ' ')"

finish "reproducible packages"
