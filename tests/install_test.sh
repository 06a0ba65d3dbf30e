#!/usr/bin/env bash
# Installs into a scratch prefix and packs a .deb and an .rpm; checks that all three hold exactly
# the expected files, that the program in each runs, that the man page is free of warnings, that
# every version and date comes from the build, and that lintian and rpmlint pass the packages.
#
# The build describes itself in the environment (see tests/CMakeLists.txt): TERMFLAG_VERSION,
# TERMFLAG_RELEASE_DATE, and TERMFLAG_STATIC and TERMFLAG_COMPRESSED_DOCS as 1 or 0.
# Exits 77 when a tool some part needs is missing and nothing failed.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
usage="usage: install_test.sh BUILD-DIR SOURCE-DIR"
build=$(realpath "${1:?$usage}")
source=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
release_date=${TERMFLAG_RELEASE_DATE:?}
static=${TERMFLAG_STATIC:?}
compressed=${TERMFLAG_COMPRESSED_DOCS:?}
# cpack builds its preinstall target with make: under make -jN (dh_auto_test, say) not with
# the outer make's jobserver, whose descriptors are not open here.
unset MAKEFLAGS MFLAGS MAKELEVEL
make_work

gz=""
[ "$compressed" = 1 ] && gz=.gz
files=(
  bin/termflag
  share/bash-completion/completions/termflag
  "share/doc/termflag/changelog$gz"
  share/doc/termflag/copyright
  share/fish/vendor_completions.d/termflag.fish
  "share/man/man1/termflag.1$gz"
)
# Each zsh looks in its own place: Debian's in vendor-completions, the others (and Debian's for
# /usr/local) in site-functions. The lintian override explains the static binary to Debian's
# lintian, so only a .deb of a static build has it.
installed_files=("${files[@]}" share/zsh/site-functions/_termflag)
rpm_files=("${installed_files[@]}")
deb_files=("${files[@]}" share/zsh/vendor-completions/_termflag)
[ "$static" = 1 ] && deb_files+=(share/lintian/overrides/termflag)

# Compares a tree's or a package's sorted file list with the expected files under /usr.
same_files() {
  local what=$1 listing=$2 expected
  shift 2
  expected=$(printf '/usr/%s\n' "$@" | LC_ALL=C sort)
  [ "$listing" = "$expected" ] ||
    fail "$what holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$listing"))"
}

# Checks an installed or unpacked tree under a /usr-like prefix.
check_tree() {
  local what=$1 prefix=$2
  "$prefix/bin/termflag" --list | grep -qx pride || fail "$what: termflag does not run"
  if command -v readelf >/dev/null; then
    local interpreter=0
    readelf -lW "$prefix/bin/termflag" | grep -q 'INTERP' && interpreter=1
    [ "$interpreter" != "$static" ] ||
      fail "$what: bin/termflag is $( ((static)) && echo not) statically linked, unlike the build"
  else
    skip "$what: static linking not checked: readelf is not installed"
  fi
  local man="$prefix/share/man/man1/termflag.1$gz"
  if [ "$compressed" = 1 ]; then
    # gzip -9n: no name or time stamp in the header (reproducible), best compression.
    local doc
    for doc in "$man" "$prefix/share/doc/termflag/changelog.gz"; do
      [ "$(od -An -tx1 -N10 "$doc" | tr -d ' \n')" = 1f8b0800000000000203 ] ||
        fail "$what: ${doc#"$prefix"/} is not compressed with gzip -9n"
    done
  fi
  local first
  first=$( (if [ -n "$gz" ]; then gzip -dc "$man"; else cat "$man"; fi) | head -n 1)
  [ "$first" = ".TH TERMFLAG 1 $release_date \"termflag $version\" \"User Commands\"" ] ||
    fail "$what: the man page is not dated $release_date for version $version: $first"
}

# Debian's and RPM's names for the machine a binary is built for, from its ELF header; empty for
# a machine not listed. A cross build's packages must name the target, not the build machine.
# Every target the toolchain files and CI build for is here.
package_architectures() {
  local header class machine data flags
  header=$(LC_ALL=C readelf -h "$1")
  class=$(sed -n 's/^ *Class: *//p' <<<"$header")
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  data=$(sed -n 's/^ *Data: *//p' <<<"$header")
  flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
  case "$class $machine" in
    "ELF64 Advanced Micro Devices X86-64") echo "amd64 x86_64" ;;
    "ELF32 Intel 80386") echo "i386 i686" ;;
    "ELF64 AArch64") echo "arm64 aarch64" ;;
    # Debian's armhf: ARMv7, EABI 5, hard-float calling convention.
    "ELF32 ARM") [[ "$flags" == *"hard-float ABI"* ]] && echo "armhf armv7hl" ;;
    "ELF64 IBM S/390") echo "s390x s390x" ;;
    "ELF64 RISC-V") echo "riscv64 riscv64" ;;
    "ELF64 PowerPC64") [[ "$data" == *"little endian"* ]] && echo "ppc64el ppc64le" ;;
  esac
}
architectures=""
command -v readelf >/dev/null && architectures=$(package_architectures "$build/termflag")
[ -n "$architectures" ] || skip "package architecture: the binary's machine is not known here"
read -r deb_architecture rpm_architecture <<<"$architectures"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
same_files "the installed tree" \
  "$(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\.|/usr|' | LC_ALL=C sort)" \
  "${installed_files[@]}"
check_tree installed "$work/prefix"

if command -v groff >/dev/null; then
  man="$work/prefix/share/man/man1/termflag.1$gz"
  warnings=$( (if [ -n "$gz" ]; then gzip -dc "$man"; else cat "$man"; fi) | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
else
  skip "man page lint: groff is not installed"
fi

# Runs cpack for one generator into its own directory and prints the package's path.
pack() {
  (cd "$work" && cpack -G "$1" --config "$build/CPackConfig.cmake" -B "$work/$1" >"$work/$1.log" 2>&1) ||
    { cat "$work/$1.log" >&2; return 1; }
  ls "$work/$1"/*."${1,,}"
}

if command -v dpkg-deb >/dev/null; then
  deb=$(pack DEB)
  same_files "the .deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)" \
    "${deb_files[@]}"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail ".deb: version is not $version"
  [ -z "$deb_architecture" ] || [ "$(dpkg-deb -f "$deb" Architecture)" = "$deb_architecture" ] ||
    fail ".deb: architecture is $(dpkg-deb -f "$deb" Architecture), not $deb_architecture"
  dpkg-deb -x "$deb" "$work/deb-root"
  check_tree ".deb" "$work/deb-root/usr"
  if [ "$compressed" = 1 ] && command -v dpkg-parsechangelog >/dev/null; then
    changelog=$(gzip -dc "$work/deb-root/usr/share/doc/termflag/changelog.gz")
    [ "$(dpkg-parsechangelog -l - -S Version <<<"$changelog")" = "$version" ] ||
      fail ".deb: the changelog's newest entry is not $version"
    [ "$(date -u -d "$(dpkg-parsechangelog -l - -S Date <<<"$changelog")" +%F)" = "$release_date" ] ||
      fail ".deb: the changelog's newest entry is not dated $release_date"
  elif [ "$compressed" = 1 ]; then
    skip ".deb changelog: dpkg-parsechangelog is not installed (apt-get install dpkg-dev)"
  fi
  if command -v lintian >/dev/null; then
    # Every tag is shown, overridden ones too, so that an override cannot hide anything but the
    # static binary. Errors and warnings fail; information tags are only shown.
    # TMPDIR: lintian leaves directories behind in it.
    report=$(TMPDIR=$work lintian --display-info --show-overrides --fail-on none "$deb" 2>&1 |
      grep -v '^running with root privileges is not recommended!$') || true
    [ -z "$report" ] || echo "$report"
    grep -qE '^(E|W): ' <<<"$report" && fail "lintian finds errors or warnings in the .deb"
    overridden=$(grep '^O: ' <<<"$report" || true)
    allowed=""
    if [ "$static" = 1 ]; then
      # A static PIE is an ELF shared object, which lintian takes for a shared library.
      tag=statically-linked-binary
      readelf -hW "$work/deb-root/usr/bin/termflag" | grep -Eq '^ *Type: +DYN ' &&
        tag=shared-library-lacks-prerequisites
      allowed="O: termflag: $tag [usr/bin/termflag]"
    fi
    [ "$overridden" = "$allowed" ] ||
      fail "lintian overrides were used for other tags than the static binary's (${allowed#O: }): ${overridden:-none}"
  else
    skip "lintian: not installed (apt-get install lintian)"
  fi
else
  skip ".deb: dpkg-deb is not installed"
fi

if command -v rpmbuild >/dev/null; then
  rpm=$(pack RPM)
  same_files "the .rpm" "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" |
    sed -n 's/^[-l][^ ]* //p' | LC_ALL=C sort)" "${rpm_files[@]}"
  # Its only directory is its own, readable by all whatever the umask of the build: the others
  # belong to the system and to the shells' packages.
  directories=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | grep '^d' || true)
  [ "$directories" = "drwxr-xr-x /usr/share/doc/termflag" ] ||
    fail ".rpm: owns other directories than drwxr-xr-x /usr/share/doc/termflag:"$'\n'"$directories"
  [ "$(rpm -qp --qf '%{VERSION}' "$rpm")" = "$version" ] || fail ".rpm: version is not $version"
  [ -z "$rpm_architecture" ] || [ "$(rpm -qp --qf '%{ARCH}' "$rpm")" = "$rpm_architecture" ] ||
    fail ".rpm: architecture is $(rpm -qp --qf '%{ARCH}' "$rpm"), not $rpm_architecture"
  [[ "$(rpm -qp --changelog "$rpm" | head -n 1)" == "* "*" - $version-1" ]] ||
    fail ".rpm: the changelog's newest entry is not $version"
  if command -v rpm2cpio >/dev/null && command -v cpio >/dev/null; then
    mkdir "$work/rpm-root"
    rpm2cpio "$rpm" | (cd "$work/rpm-root" && cpio -idm --quiet)
    check_tree ".rpm" "$work/rpm-root/usr"
  else
    skip ".rpm contents: rpm2cpio or cpio is not installed"
  fi
  if command -v rpmlint >/dev/null; then
    cat "$source/packaging/rpm/unsigned.rpmlintrc" "$source/packaging/rpm/manpage.rpmlintrc" \
      >"$work/rpmlintrc"
    [ "$static" = 1 ] && cat "$source/packaging/rpm/static.rpmlintrc" >>"$work/rpmlintrc"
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
else
  skip ".rpm: rpmbuild is not installed (apt-get install rpm)"
fi

finish "install and package"
