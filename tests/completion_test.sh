#!/usr/bin/env bash
# Drives the shell completions and checks the flag names they offer against termflag --list.
set -euo pipefail
exe=${1:?usage: completion_test.sh path/to/termflag SOURCE-DIR}
source=${2:?usage: completion_test.sh path/to/termflag SOURCE-DIR}
PATH="$(dirname "$(realpath "$exe")"):$PATH"
export PATH
failures=0
listed=$(termflag --list | sed 1d)

# Runs the bash completion for the words given, the last one being completed; prints the offers.
complete_bash() {
  local helpers=$1
  shift
  bash --norc --noprofile -c '
    helpers=$1; shift
    if [ "$helpers" = with ]; then
      source /usr/share/bash-completion/bash_completion || exit 3
    fi
    source "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _termflag termflag "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$source/completions/termflag.bash" "$helpers" "$@"
}

expect() {
  local name=$1 got=$2 want=$3
  if [ "$got" = "$want" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    diff <(echo "$want") <(echo "$got") || true
    failures=$((failures + 1))
  fi
}

[ "$(echo "$listed" | wc -l)" = 5 ] || { echo "FAIL --list does not list five names"; exit 1; }
for helpers in without with; do
  if [ $helpers = with ] && [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "skip bash with helpers: bash-completion is not installed"
    continue
  fi
  expect "bash $helpers helpers: -f" "$(complete_bash $helpers termflag -f '')" "$listed"
  expect "bash $helpers helpers: --flag b" "$(complete_bash $helpers termflag --flag b)" "bi"
  expect "bash $helpers helpers: --fl after a flag" \
    "$(complete_bash $helpers termflag -f bi --fl '')" "$listed"
  expect "bash $helpers helpers: --flag=t" "$(complete_bash $helpers termflag --flag = t)" "trans"
  expect "bash $helpers helpers: options" "$(complete_bash $helpers termflag --l)" "--list"
done

if command -v fish >/dev/null; then
  expect "fish: -f" "$(fish --no-config -c "source $source/completions/termflag.fish
    complete -C 'termflag -f '" | cut -f1)" "$(sort <<<"$listed")"  # fish sorts its offers
else
  echo "skip fish: not installed"
fi
if command -v zsh >/dev/null; then
  zsh -n "$source/completions/_termflag" && echo "ok   zsh: syntax" ||
    { echo "FAIL zsh: syntax"; failures=$((failures + 1)); }
else
  echo "skip zsh: not installed"
fi
exit $((failures > 0))
