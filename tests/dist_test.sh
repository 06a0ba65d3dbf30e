#!/usr/bin/env bash
# Checks the source release as `make distcheck` would. CPack's source generator (what the
# package_source target runs) must give termflag-VERSION.tar.gz holding the project's files and
# nothing from version control, from builds or from a packager (debian/, .pc/): in a git
# checkout exactly the files git tracks, in sorted order, every entry owned by root (0/0).
# Unpacked into a fresh directory, the release must build
# with the README's commands and pass its own tests there, and without GoogleTest a plain
# configure must still build the program while the README's test command fails.
#
# The release's own run of its tests includes this test; TERMFLAG_INSIDE_DIST_TEST makes it skip
# there (exit 77) instead of unpacking a release inside a release.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
usage="usage: dist_test.sh BUILD-DIR SOURCE-DIR"
build=$(realpath "${1:?$usage}")
source=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
[ -z "${TERMFLAG_INSIDE_DIST_TEST:-}" ] || skip_all "this is the source release's own test run"
# The builds here are the test's own: under make -jN (dh_auto_test, say) the outer make's
# jobserver descriptors are not open in them, and its flags are not theirs.
unset MAKEFLAGS MFLAGS MAKELEVEL
make_work
name=termflag-$version

(cd "$work" && cpack --config "$build/CPackSourceConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
tarball=$work/out/$name.tar.gz
[ -f "$tarball" ] || { fail "no $name.tar.gz:" "$(ls "$work/out")"; exit 1; }

in_order=$(tar -tzf "$tarball")
listing=$(grep -v '/$' <<<"$in_order" | LC_ALL=C sort)
[ "$in_order" = "$listing" ] || fail "the release's entries are not files in sorted order"
owners=$(tar -tvzf "$tarball" --numeric-owner | awk '{ print $2 }' | sort -u)
[ "$owners" = 0/0 ] || fail "the release's entries are not all owned by 0/0: $(tr '\n' ' ' <<<"$owners")"
outside=$(grep -v "^$name/" <<<"$listing" || true)
[ -z "$outside" ] || fail "entries outside $name/: $outside"
files=${listing//"$name/"/}
for file in LICENSE NEWS.md README.md CMakeLists.txt .ci/run cmake/TermflagRelease.cmake \
  packaging/rpm/termflag.spec packaging/debian/control packaging/debian/rules \
  doc/termflag.1.in packaging/description.txt packaging/debian/copyright.in \
  packaging/debian/lintian-overrides.in src/cli/main.cpp tests/CMakeLists.txt tests/dist_test.sh \
  tests/install_test.sh completions/termflag.bash; do
  grep -qxF "$file" <<<"$files" || fail "the release lacks $file"
done
stray=$(grep -E '(^|/)(\.git|build[^/]*|_CPack_Packages|CMakeFiles)/|^(debian|\.pc|obj-[^/]*)/|(^|/)(\.git|CMakeCache\.txt)$|\.(deb|rpm)$' \
  <<<"$files" || true)
[ -z "$stray" ] || fail "the release holds version control or build output:"$'\n'"$stray"
# In a git checkout (of this tree, not one it lies in) the release is exactly the files git
# tracks, as `git archive` would give them.
if command -v git >/dev/null &&
  [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  known=$(cd "$source" && git ls-files |
    while IFS= read -r file; do [ -f "$file" ] && echo "$file"; done | LC_ALL=C sort)
  [ "$files" = "$known" ] ||
    fail "the release differs from the files in git (<: only in git, >: only in the release):"$'\n'"$(
      diff <(echo "$known") <(echo "$files") | grep '^[<>]')"
elif ! command -v git >/dev/null; then
  echo "note: git is not installed; the release is not compared with git's file list"
else
  echo "note: $source is not a git checkout; the release is not compared with git's file list"
fi

# The RPM build file in the release says what this build says: its version, its newest change
# log entry's first line (the date comes from NEWS.md), and the packages' description.
rpm_file=$source/packaging/rpm/termflag.spec
[ "$(sed -n 's/^Version: *//p' "$rpm_file")" = "$version" ] || fail "$rpm_file is not for version $version"
[ "$(sed -n '/^%changelog$/{n;p;q}' "$rpm_file")" = "$(head -n 1 "$build/doc/rpm-changelog")" ] ||
  fail "$rpm_file's newest change log entry is not headed: $(head -n 1 "$build/doc/rpm-changelog")"
[ "$(sed -n '/^%description$/,/^%prep$/p' "$rpm_file" | sed '1d;$d' | sed '${/^$/d}')" = \
  "$(cat "$source/packaging/description.txt")" ] ||
  fail "$rpm_file's description is not packaging/description.txt"

mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
tree=$work/unpacked/$name

# Without GoogleTest (hidden from find_package here), the program alone is built, and the
# tests are refused when they are asked for.
if ! (cd "$tree" && cmake -S . -B build-no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) \
  >"$work/no-gtest.log" 2>&1; then
  fail "a plain configure without GoogleTest fails:"$'\n'"$(cat "$work/no-gtest.log")"
else
  notice=$(grep 'libgtest-dev' "$work/no-gtest.log" || true)
  if [ -z "$notice" ] || [ "$(wc -l <<<"$notice")" != 1 ]; then
    fail "a configure without GoogleTest does not say once to install libgtest-dev"
  fi
  [ ! -e "$tree/build-no-gtest/CTestTestfile.cmake" ] || fail "tests are configured without GoogleTest"
  if ! cmake --build "$tree/build-no-gtest" -j"$(nproc)" >"$work/no-gtest-build.log" 2>&1; then
    fail "the program does not build without GoogleTest:"$'\n'"$(tail -n 20 "$work/no-gtest-build.log")"
  elif ! "$tree/build-no-gtest/termflag" --list | grep -qx pride; then
    fail "the program built without GoogleTest does not run"
  fi
fi
if (cd "$tree" && cmake -S . -B build-no-gtest-on -DTERMFLAG_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) \
  >"$work/no-gtest-on.log" 2>&1; then
  fail "configuring with -DTERMFLAG_TESTS=ON succeeds without GoogleTest"
else
  grep -q 'libgtest-dev' "$work/no-gtest-on.log" ||
    fail "-DTERMFLAG_TESTS=ON without GoogleTest fails without naming libgtest-dev"
fi
rm -rf "$tree/build-no-gtest" "$tree/build-no-gtest-on"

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
  fail "the README's draw command fails in the release:"$'\n'"$(tail -n 30 "$work/draw.log")"
fi
echo "== in the release: $tests"
if (cd "$tree" && TERMFLAG_INSIDE_DIST_TEST=1 bash -euo pipefail -c "$tests") >"$work/tests.log" 2>&1; then
  grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$work/tests.log" ||
    fail "the README's test command ran no tests:"$'\n'"$(tail -n 30 "$work/tests.log")"
  grep -E 'tests passed|\*\*\*Skipped' "$work/tests.log" || true
else
  fail "the release's tests fail:"$'\n'"$(tail -n 60 "$work/tests.log")"
fi

finish "source release"
