#!/usr/bin/env bash
# Builds the packages twice from the same source release, with dpkg-buildpackage and rpmbuild,
# and the program once more each time as the README builds it (with debug information, in which
# the build path would otherwise show), and checks that the .deb, the RPMs (the debuginfo and
# debugsource ones too) and the unstripped static binary come out the same byte for byte. The
# second build differs in everything that must not matter: the user (an unprivileged one,
# nobody, when the test runs as root), the umask (077 against 022), the personality (linux32,
# which makes uname say i686 on x86-64), a stray build directory and a packager's debian/ in its
# tree, its directory and the length of its path, its filesystem (tmpfs, where /dev/shm is one;
# the first build is beside BUILD-DIR), the tree's file modes (group-writable, as under umask
# 002) and file times (years apart), the time (400 days on, where faketime runs), the host name
# (where it may make a namespace of its own), the time zone and the locale. Then checks that the
# packages take their times from the release date, or from a SOURCE_DATE_EPOCH that the caller
# sets.
#
# usage: repro_test.sh SOURCE-DIR BUILD-DIR, with TERMFLAG_VERSION and TERMFLAG_RELEASE_DATE in
# the environment. Exits 77 when a tool it needs is missing.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/packages.sh
source "$(dirname "$0")/packages.sh"
usage="usage: repro_test.sh SOURCE-DIR BUILD-DIR"
source=$(realpath "${1:?$usage}")
build=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
release_date=${TERMFLAG_RELEASE_DATE:?}
need cmake dpkg-buildpackage dh dpkg-deb rpmbuild rpm tar
unset SOURCE_DATE_EPOCH
# The builds here are the test's own, clean of an outer make's jobserver and flags.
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

export HOME=$work/home TMPDIR=$work/tmp
mkdir "$HOME" "$TMPDIR"
cut_release "$source" "$version" "$release_date" "$work/release" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; exit 1; }
release=$work/release/termflag-$version.tar.gz
copy() {  # destination
  mkdir -p "$1"
  tar -xzf "$release" -C "$1" --strip-components=1 --no-same-owner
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
# faketime needs a shared memory segment, which it cannot make where /dev/shm is not writable
# for the second build's user: the build then only runs a little later, as without faketime.
if ! command -v faketime >/dev/null; then
  echo "note: the second build runs only a little later (faketime is not installed)"
elif ! (cd "$other" && "${runner[@]}" faketime -f +400d true) >"$work/faketime.log" 2>&1; then
  echo "note: the second build runs only a little later (faketime cannot run here: $(head -n 1 "$work/faketime.log"))"
else
  runner+=(faketime -f +400d)
fi

build() {  # tree, umask, time zone, locale, the command to run the builds under
  local tree=$1 mask=$2 zone=$3 locale=$4
  shift 4
  (cd "$tree" && umask "$mask" && export TZ=$zone LC_ALL=$locale &&
    "$@" bash -ec 'cmake -S . -B build -DCMAKE_CXX_FLAGS=-g && cmake --build build -j"$(nproc)"') \
    >"$tree.log" 2>&1 || {
    failing_lines "$tree.log"
    fail "the build in $tree failed"
    exit 1
  }
  (umask "$mask" && export TZ=$zone LC_ALL=$locale && build_packages "$release" "$tree.packages" "$@") ||
    exit 1
}
build "$first" 022 UTC C
build "$second" 077 Pacific/Kiritimati C.UTF-8 "${runner[@]}"

# The unstripped binary too: its debug information names the source files.
compare() {  # first, second
  local a=$1 b=$2 what=${1#"$first"}
  if [ ! -f "$b" ]; then
    fail "the second build made no ${what#/}"
  elif cmp -s "$a" "$b"; then
    echo "same: ${what#/}"
  else
    fail "${what#/} differs between the two builds"
    if command -v diffoscope >/dev/null; then
      diffoscope --no-progress --text - --max-text-report-size 30000 "$a" "$b" || true
    else
      echo "(diffoscope, if installed, shows what differs)"
    fi
  fi
}
compare "$first/build/termflag" "$second/build/termflag"
packages=$( (cd "$first.packages" && ls deb/*.deb rpm/RPMS/*/*.rpm) )
# The program's package and its debug symbols in each format, and the sources they name.
[ "$(sed 's|.*/||; s/[-_][0-9].*//' <<<"$packages" | sort | tr '\n' ' ')" = \
  "termflag termflag termflag-dbgsym termflag-debuginfo termflag-debugsource " ] ||
  fail "not the packages expected:"$'\n'"$packages"
for package in $packages; do
  compare "$first.packages/$package" "$second.packages/$package"
done

# Every time in the packages is midnight UTC of the release date, or SOURCE_DATE_EPOCH if set.
times() {  # directory of build_packages: each distinct time in the .deb and the RPM in it
  {
    dpkg-deb --fsys-tarfile "$1"/deb/termflag_*.deb | tar -tv --full-time --utc |
      awk '{ print $4 " " $5 }' | sort -u | while read -r time; do date -u -d "$time" +%s; done
    rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$1"/rpm/RPMS/*/termflag-"$version"-*.rpm
  } | sort -u
}
release_epoch=$(date -u -d "$release_date" +%s)
[ "$(times "$first.packages")" = "$release_epoch" ] ||
  fail "the packages hold other times than $release_date 00:00 UTC: $(times "$first.packages" | tr '\n' ' ')"
epoch=1234567890
(export SOURCE_DATE_EPOCH=$epoch && build_packages "$release" "$work/epoch") || true
[ "$(times "$work/epoch")" = "$epoch" ] ||
  fail "the packages do not take their times from SOURCE_DATE_EPOCH=$epoch: $(times "$work/epoch" | tr '\n' ' ')"

finish "reproducible packages"
