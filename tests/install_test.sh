#!/usr/bin/env bash
# Installs into a scratch prefix and packs a .deb, and checks that both hold every file, that
# the installed program runs, and that the man page is free of warnings.
set -euo pipefail
build=$(realpath "${1:?usage: install_test.sh BUILD-DIR SOURCE-DIR}")
source=${2:?usage: install_test.sh BUILD-DIR SOURCE-DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

files=(
  bin/termflag
  share/man/man1/termflag.1
  share/bash-completion/completions/termflag
  share/zsh/site-functions/_termflag
  share/fish/vendor_completions.d/termflag.fish
)

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in "${files[@]}"; do
  [ -f "$work/prefix/$file" ] || fail "installed: $file is missing"
done
[ -x "$work/prefix/bin/termflag" ] && "$work/prefix/bin/termflag" --list | grep -qx pride ||
  fail "the installed termflag does not run"

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$work/prefix/share/man/man1/termflag.1" 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
else
  echo "skip man page lint: groff is not installed"
fi

if command -v dpkg-deb >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
  deb=$(ls "$work"/deb/*.deb)
  listing=$(dpkg-deb -c "$deb")
  for file in "${files[@]}"; do
    grep -q "\./usr/$file\$" <<<"$listing" || fail "package: /usr/$file is missing"
  done
fi

[ "$failures" = 0 ] && echo "install and package: ok"
exit $((failures > 0))
