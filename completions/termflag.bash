# bash completion for termflag                                      -*- shell-script -*-
# The flag names come from the program's own --list, so they always match what it draws.

_termflag_flags() {
  "${1:-termflag}" --list 2>/dev/null | sed 1d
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
  case $prev in
    -f | --fl | --fla | --flag)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$(_termflag_flags "$1")" -- "$cur"))
      return
      ;;
    -h | --hei | --heig | --heigh | --height | -c | --c | --ch | --cha | --char | --chara | \
      --charac | --charact | --characte | --character)
      return
      ;;
  esac
  COMPREPLY=($(compgen -W '-f --flag -h --height -c --character --list --help' -- "$cur"))
} &&
  complete -F _termflag termflag
