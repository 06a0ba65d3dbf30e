#!/usr/bin/env bash
# Checks that the built program is hardened: a position-independent executable (a static PIE
# when linked statically, where the C library can start one) with full RELRO (relocations
# read-only and bound before main) and a stack that cannot be executed, and that its own objects
# call the stack protector's check and the C library's checked (fortified) functions and, where
# the compiler has control-flow protection, are marked as built with it (x86's IBT and SHSTK,
# arm64's BTI and PAC). The binary itself is not marked where the C library's static objects
# are not, so only the program's own objects can show it.
# hardening-check cannot see these in a static binary, which imports nothing, so the objects are
# read instead.
#
# Then, where dpkg-buildflags is installed and the build is not a cross build (whose target
# dpkg-buildflags does not describe: that part is then left out, and the test still passes on
# the checks above), configures and
# builds once more the way a Debian package is built (CMAKE_BUILD_TYPE=None, CXXFLAGS, CPPFLAGS
# and LDFLAGS from dpkg-buildflags), and checks that every one of those flags reaches the
# compile and link lines after the project's own, that nothing warns, and that the result is
# hardened just the same.
#
# usage: hardening_test.sh BUILD-DIR OBJECT..., with TERMFLAG_STATIC and TERMFLAG_PIE (1 or 0),
# TERMFLAG_READELF, TERMFLAG_NM, TERMFLAG_CXX, TERMFLAG_SOURCE_DIR, TERMFLAG_CROSS (1 or 0) and
# TERMFLAG_CONTROL_FLOW (x86, arm64, or empty where the compiler has no such option) in the
# environment.
# Exits 77 when a tool it needs is missing and nothing failed.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
build=$(realpath "${1:?usage: hardening_test.sh BUILD-DIR OBJECT...}")
shift
objects=("$@")
static=${TERMFLAG_STATIC:?}
pie=${TERMFLAG_PIE:?}
readelf=${TERMFLAG_READELF:-readelf}
nm=${TERMFLAG_NM:-nm}
need "$readelf" "$nm"

check_binary() {  # what, executable
  local what=$1 exe=$2 header segments dynamic
  header=$("$readelf" -hW "$exe")
  segments=$("$readelf" -lW "$exe")
  dynamic=$("$readelf" -dW "$exe")
  if [ "$pie" = 0 ]; then
    # Static at a fixed address, where the C library cannot start a static PIE (s390x's glibc
    # 2.36, say): no dynamic section, so nothing is bound at run time.
    grep -Eq '^ *Type: +EXEC ' <<<"$header" ||
      fail "$what is not the fixed-address executable configure chose"
    grep -q 'no dynamic section' <<<"$dynamic" || fail "$what has a dynamic section, but is static"
  else
    grep -Eq '^ *Type: +DYN ' <<<"$header" || fail "$what is not position-independent: $(grep Type: <<<"$header")"
    grep -Eq '\(FLAGS_1\).* PIE' <<<"$dynamic" || fail "$what is not marked PIE in its FLAGS_1"
  fi
  if [ "$static" = 1 ]; then
    ! grep -q ' INTERP ' <<<"$segments" || fail "$what asks for a dynamic loader, but the build is static"
  else
    grep -q ' INTERP ' <<<"$segments" || fail "$what has no dynamic loader, but the build is dynamic"
  fi
  grep -q ' GNU_RELRO ' <<<"$segments" || fail "$what has no read-only relocations (PT_GNU_RELRO)"
  [ "$pie" = 0 ] || grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" ||
    fail "$what binds lazily: no BIND_NOW, so RELRO is partial"
  local stack
  stack=$(grep ' GNU_STACK ' <<<"$segments" || true)
  [ -n "$stack" ] || fail "$what has no PT_GNU_STACK, so its stack may be executable"
  if grep -q ' RWE ' <<<"$stack"; then
    fail "$what has an executable stack: $stack"
  fi
}

check_objects() {  # what, object or archive...
  local what=$1 symbols
  shift
  symbols=$("$nm" "$@" 2>/dev/null | awk '$1 == "U" { print $2 }' | sort -u)
  # 32-bit x86's position-independent code calls the check through a local alias.
  grep -Eqx '__stack_chk_fail(_local)?' <<<"$symbols" ||
    fail "$what: no function checks its stack (__stack_chk_fail)"
  grep -Eqx '__[a-z_]+_chk' <<<"$(grep -Evx '__stack_chk_fail(_local)?' <<<"$symbols")" ||
    fail "$what: no call goes to a fortified function (__*_chk)"
}

# Every object, each member of an archive included, carries the GNU property note that says so.
check_control_flow() {  # what, object or archive...
  local what=$1 want
  shift
  case ${TERMFLAG_CONTROL_FLOW:-} in
  x86) want='x86 feature: IBT, SHSTK' ;;
  arm64) want='AArch64 feature: BTI, PAC' ;;
  *) echo "note: the compiler has no control-flow protection for this target"; return 0 ;;
  esac
  local report
  report=$(LC_ALL=C "$readelf" -nW "$@" 2>&1 | awk -v want="$want" '
    /^File: / { if (file != "" && !seen) print file; file = $2; seen = 0; next }
    index($0, want) { seen = 1 }
    END { if (!seen) print (file == "" ? "the object" : file) }')
  [ -z "$report" ] || fail "$what: not built with control-flow protection ($want):"$'\n'"$report"
}

check_binary "termflag" "$build/termflag"
check_objects "termflag's objects" "${objects[@]}"
check_control_flow "termflag's objects" "${objects[@]}"
echo "checked: $build/termflag and its objects"

if [ "${TERMFLAG_CROSS:-0}" = 1 ]; then
  echo "note: a distribution's flags not tried: dpkg-buildflags gives the build machine's, not the target's"
elif ! command -v dpkg-buildflags >/dev/null; then
  skip "a distribution's flags: dpkg-buildflags is not installed"
else
  make_work
  source=${TERMFLAG_SOURCE_DIR:?}
  # The build here is the test's own, clean of an outer make's jobserver and flags.
  unset MAKEFLAGS MFLAGS MAKELEVEL
  # All that dpkg-buildflags gives on this machine, its prefix map among them, which must work
  # next to the project's own.
  export CXXFLAGS CPPFLAGS LDFLAGS
  CXXFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
  # At level 3, as Fedora and Ubuntu set it: a level of the caller's own, unlike the project's 2.
  CPPFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
  CPPFLAGS=${CPPFLAGS//-D_FORTIFY_SOURCE=2/-D_FORTIFY_SOURCE=3}
  LDFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  echo "CXXFLAGS=$CXXFLAGS"
  echo "CPPFLAGS=$CPPFLAGS"
  echo "LDFLAGS=$LDFLAGS"
  linking=OFF
  [ "$static" = 1 ] && linking=ON
  # As many jobs as the package build allows (DEB_BUILD_OPTIONS parallel=, rpmbuild's
  # RPM_BUILD_NCPUS), else one a processor.
  jobs=$(nproc)
  if [[ " ${DEB_BUILD_OPTIONS:-} " =~ \ parallel=([0-9]+)\  ]]; then
    jobs=${BASH_REMATCH[1]}
  elif [ -n "${RPM_BUILD_NCPUS:-}" ]; then
    jobs=$RPM_BUILD_NCPUS
  fi
  if ! (cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=None -DTERMFLAG_TESTS=OFF \
    -DTERMFLAG_STATIC="$linking" -DCMAKE_CXX_COMPILER="${TERMFLAG_CXX:-c++}" &&
    cmake --build "$work/build" --target termflag -v -j"$jobs") \
    >"$work/build.log" 2>&1; then
    grep -iE -B2 -A6 'error|failed' "$work/build.log" | head -n 100 || tail -n 40 "$work/build.log"
    fail "the build with dpkg-buildflags failed"
  else
    warnings=$(grep -iE 'warning|redefined' "$work/build.log" || true)
    [ -z "$warnings" ] || fail "the build with dpkg-buildflags warns:"$'\n'"$warnings"
    compiles=$(grep -E ' -c [^ ]*\.cpp$' "$work/build.log" || true)
    link=$(grep -E ' -o termflag( |$)' "$work/build.log" || true)
    [ "$(wc -l <<<"$compiles")" -ge 5 ] || fail "the build log shows no compile lines:"$'\n'"$compiles"
    [ -n "$link" ] || fail "the build log shows no link line for termflag"
    # Each flag must be there, and its own last word wherever it contradicts the project's.
    after_ours() {  # line, flag
      local words=" $1 " flag=$2
      [[ "$words" == *" $flag "* ]] || return 1
      local rest=${words##*" $flag "}
      case $flag in
      -O*) [[ " $rest " != *" -O"* ]] ;;
      -fstack-protector*) [[ " $rest " != *" -fstack-protector"* && " $rest " != *" -fno-stack-protector"* ]] ;;
      -D_FORTIFY_SOURCE=*) [[ " $rest " != *"_FORTIFY_SOURCE"* ]] ;;
      *) true ;;
      esac
    }
    while IFS= read -r line; do
      for flag in $CXXFLAGS $CPPFLAGS; do
        after_ours "$line" "$flag" || fail "'$flag' is missing or overridden on: $line"
      done
    done <<<"$compiles"
    for flag in $LDFLAGS; do
      after_ours "$link" "$flag" || fail "'$flag' is missing or overridden on: $link"
    done
    check_binary "termflag built with dpkg-buildflags" "$work/build/termflag"
  fi
fi

finish hardening
