# bash completion for termflag                                      -*- shell-script -*-
# The flag names come from the program's own --list, so they always match what it draws.

# The long options, each with the short option it stands for (- for none): the one list here.
_termflag_options=(--flag -f --height -h --character -c --list - --help -)

_termflag_flags() {
  "${1:-termflag}" --list 2>/dev/null | sed 1d
}

# Prints the short option that the word stands for, as getopt_long reads it: a short option
# itself, or a long option whole or abbreviated to a prefix that only one of them has.
_termflag_short() {
  local word=$1 long short found=
  [[ $word == -? ]] && { echo "$word"; return; }
  [[ $word == --?* ]] || return
  set -- "${_termflag_options[@]}"
  while (($#)); do
    long=$1 short=$2
    shift 2
    [[ $long == "$word" ]] && { echo "$short"; return; }
    if [[ $long == "$word"* ]]; then
      [[ -n $found ]] && return # ambiguous, as --he is
      found=$short
    fi
  done
  echo "$found"
}

_termflag() {
  local cur prev
  if declare -F _init_completion >/dev/null 2>&1; then
    local words cword
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi
  # --flag=pr is split at the = into --flag, = and pr.
  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == = ]]; then
    cur=
  fi
  case $(_termflag_short "$prev") in
    -f)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$(_termflag_flags "$1")" -- "$cur"))
      return
      ;;
    -h | -c) return ;;
  esac
  COMPREPLY=($(compgen -W "$(printf '%s\n' "${_termflag_options[@]}" | grep -vx -- -)" -- "$cur"))
} &&
  complete -F _termflag termflag
