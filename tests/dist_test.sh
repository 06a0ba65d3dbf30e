#!/usr/bin/env bash
# Checks the source release as `make distcheck` would. The package_source target's
# termflag-VERSION.tar.gz holds the project's files and nothing from version control, from
# builds or from a packager (debian/, .pc/): in a git checkout exactly the files of HEAD, as
# `git archive` gives them, in sorted order, every entry owned by root (0/0). Unpacked into a
# fresh directory, the release must build with the README's commands and pass its own tests
# there; a plain configure builds the program alone, and without GoogleTest the README's test
# command fails, naming the package to install.
#
# The release's own run of its tests leaves out this test and the other ones of the release and
# the packages: they are registered only with -DTERMFLAG_PACKAGE_TESTS=ON.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/packages.sh
source "$(dirname "$0")/packages.sh"
usage="usage: dist_test.sh BUILD-DIR SOURCE-DIR"
source=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
release_date=${TERMFLAG_RELEASE_DATE:?}
# The builds here are the test's own, clean of an outer make's jobserver and flags.
unset MAKEFLAGS MFLAGS MAKELEVEL
make_work
export HOME=$work/home TMPDIR=$work/tmp
mkdir "$HOME" "$TMPDIR"
name=termflag-$version

cut_release "$source" "$version" "$release_date" "$work/out" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; exit 1; }
tarball=$work/out/$name.tar.gz
[ -f "$tarball" ] || { fail "no $name.tar.gz:" "$(ls "$work/out")"; exit 1; }

in_order=$(tar -tzf "$tarball")
[ "$in_order" = "$(LC_ALL=C sort <<<"$in_order")" ] || fail "the release's entries are not in sorted order"
listing=$(grep -v '/$' <<<"$in_order")
owners=$(tar -tvzf "$tarball" --numeric-owner | awk '{ print $2 }' | sort -u)
[ "$owners" = 0/0 ] || fail "the release's entries are not all owned by 0/0: $(tr '\n' ' ' <<<"$owners")"
modes=$(tar -tvzf "$tarball" | awk '{ print substr($1, 2) }' | sort -u | tr '\n' ' ')
[ "$modes" = "rw-r--r-- rwxr-xr-x " ] || fail "the release's modes are not rw-r--r-- and rwxr-xr-x: $modes"
outside=$(grep -v "^$name/" <<<"$listing" || true)
[ -z "$outside" ] || fail "entries outside $name/: $outside"
files=${listing//"$name/"/}
for file in LICENSE NEWS.md README.md CMakeLists.txt .ci/run cmake/SourceRelease.cmake \
  packaging/rpm/termflag.spec packaging/rpm/fedora.macros packaging/debian/control \
  packaging/debian/rules packaging/debian/copyright packaging/debian/changelog doc/termflag.1.in \
  packaging/description.txt src/cli/main.cpp tests/CMakeLists.txt tests/dist_test.sh \
  tests/install_test.sh completions/termflag.bash; do
  grep -qxF "$file" <<<"$files" || fail "the release lacks $file"
done
stray=$(grep -E '(^|/)(\.git|build[^/]*|CMakeFiles)/|^(debian|\.pc|obj-[^/]*)/|(^|/)(\.git|CMakeCache\.txt)$|\.(deb|rpm)$' \
  <<<"$files" || true)
[ -z "$stray" ] || fail "the release holds version control or build output:"$'\n'"$stray"
# In a git checkout (of this tree, not one it lies in) the release is exactly HEAD's files.
if command -v git >/dev/null &&
  [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  known=$(git -C "$source" ls-tree -r --name-only HEAD | LC_ALL=C sort)
  [ "$files" = "$known" ] ||
    fail "the release differs from HEAD's files (<: only in git, >: only in the release):"$'\n'"$(
      diff <(echo "$known") <(echo "$files") | grep '^[<>]')"
elif ! command -v git >/dev/null; then
  echo "note: git is not installed; the release is not compared with git's file list"
else
  echo "note: $source is not a git checkout; the release is not compared with git's file list"
fi

mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
tree=$work/unpacked/$name

# A plain configure builds the program and no tests; without GoogleTest (hidden from
# find_package here) AUTO says once what to install, and ON refuses.
if ! (cd "$tree" && cmake -S . -B build-plain) >"$work/plain.log" 2>&1; then
  fail "a plain configure fails:"$'\n'"$(cat "$work/plain.log")"
else
  [ ! -e "$tree/build-plain/CTestTestfile.cmake" ] || fail "a plain configure configures the tests"
  if ! cmake --build "$tree/build-plain" -j"$(nproc)" >"$work/plain-build.log" 2>&1; then
    failing_lines "$work/plain-build.log"
    fail "the program does not build from a plain configure"
  elif ! "$tree/build-plain/termflag" --list | grep -qx pride; then
    fail "the program built from a plain configure does not run"
  elif grep -q 'termflag_tests' "$work/plain-build.log"; then
    fail "a plain configure builds the tests"
  fi
fi
if ! (cd "$tree" && cmake -S . -B build-no-gtest -DTERMFLAG_TESTS=AUTO -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) \
  >"$work/no-gtest.log" 2>&1; then
  fail "-DTERMFLAG_TESTS=AUTO without GoogleTest fails:"$'\n'"$(cat "$work/no-gtest.log")"
else
  notice=$(grep 'libgtest-dev' "$work/no-gtest.log" || true)
  if [ -z "$notice" ] || [ "$(wc -l <<<"$notice")" != 1 ]; then
    fail "-DTERMFLAG_TESTS=AUTO without GoogleTest does not say once to install libgtest-dev"
  fi
  [ ! -e "$tree/build-no-gtest/CTestTestfile.cmake" ] || fail "tests are configured without GoogleTest"
fi
if (cd "$tree" && cmake -S . -B build-no-gtest-on -DTERMFLAG_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) \
  >"$work/no-gtest-on.log" 2>&1; then
  fail "configuring with -DTERMFLAG_TESTS=ON succeeds without GoogleTest"
else
  grep -q 'libgtest-dev' "$work/no-gtest-on.log" ||
    fail "-DTERMFLAG_TESTS=ON without GoogleTest fails without naming libgtest-dev"
fi
rm -rf "$tree/build-plain" "$tree/build-no-gtest" "$tree/build-no-gtest-on"

# The release's README, read from the release itself: the code block after a heading line.
readme_block() {
  awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$tree/README.md"
}
draw=$(readme_block "Build and draw a flag:")
tests=$(readme_block "Build and run the tests:")
[ -n "$draw" ] || fail "README.md has no command under 'Build and draw a flag:'"
[ -n "$tests" ] || fail "README.md has no command under 'Build and run the tests:'"
((failures)) && exit 1

echo "== in the release: $draw"
if (cd "$tree" && COLUMNS=30 LINES=12 bash -euo pipefail -c "$draw") >"$work/draw.out" 2>"$work/draw.log"; then
  grep -q $'\e\\[' "$work/draw.out" || fail "the README's draw command draws nothing"
else
  failing_lines "$work/draw.log"
  fail "the README's draw command fails in the release"
fi
echo "== in the release: $tests"
if (cd "$tree" && bash -euo pipefail -c "$tests") >"$work/tests.log" 2>&1; then
  grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$work/tests.log" ||
    fail "the README's test command ran no tests:"$'\n'"$(tail -n 30 "$work/tests.log")"
  grep -E 'tests passed|\*\*\*Skipped' "$work/tests.log" || true
else
  failing_lines "$work/tests.log"
  fail "the release's tests fail"
fi

finish "source release"
