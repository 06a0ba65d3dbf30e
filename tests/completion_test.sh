#!/usr/bin/env bash
# Installs termflag as `cmake --install` does and as the Debian package does, and has bash, zsh
# and fish find the completion in each tree where they would look for it, and complete
# `termflag -f ` (and its long forms): they must offer the names that termflag --list prints. A
# tree stands in for the prefix it is made for (/usr/local, /usr): each shell's own search
# directories under that prefix are moved into the tree, so a completion installed where the
# shell does not look is not found. (bash's and fish's loaders also search /usr/share itself, so
# there a termflag package installed on the machine could stand in for a completion missing from
# the tree; zsh's fpath leaves it out.)
#
# Exits 77 when a shell or tool some part needs is missing and nothing failed.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
build=$(realpath "${1:?usage: completion_test.sh BUILD-DIR}")
make_work
# Nothing from the user's own start-up files, completions or data directories, and nothing
# written into them: the shells and their helpers keep their files in HOME, the XDG directories
# and TMPDIR.
export HOME=$work/home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run
mkdir "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_DIRS BASH_COMPLETION_USER_DIR ZDOTDIR

# The build's install rules, run as `cmake --install` runs them, except that the list of the
# files installed goes here: the build tree is left alone, as it may not even be the user's to
# write (after `sudo cmake --install`, its install_manifest.txt is root's).
install_rules=$(<"$build/cmake_install.cmake")
manifest="file(WRITE \"$build/"
[[ $install_rules == *"$manifest"* ]] || { fail "no install manifest in $build/cmake_install.cmake"; exit 1; }
printf '%s\n' "${install_rules//"$manifest"/"file(WRITE \"$work/"}" >"$work/cmake_install.cmake"
# install_tree DESTDIR PREFIX [COMPONENT...]: installs the components given (or what a plain
# `cmake --install` installs) for PREFIX into DESTDIR.
install_tree() {
  local destdir=$1 prefix=$2 component
  shift 2
  for component in "${@:-}"; do
    DESTDIR=$destdir cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_COMPONENT="$component" \
      -P "$work/cmake_install.cmake" >/dev/null
  done
}

expect() {
  local name=$1 got=$2 want=$3
  if [ "$got" = "$want" ]; then
    echo "ok   $name"
  else
    fail "$name"
    diff <(echo "$want") <(echo "$got") || true
  fi
}

# Runs the bash completion for the words given, the last one being completed; prints the offers.
# With bash-completion, its loader looks the completion up on XDG_DATA_DIRS, as it does for the
# first Tab on a command; without it, the file is sourced, as its users do in ~/.bashrc.
complete_bash() {
  local tree=$1 helpers=$2
  shift 2
  XDG_DATA_DIRS=$tree/share bash --norc --noprofile -c '
    tree=$1 helpers=$2
    shift 2
    if [ "$helpers" = with ]; then
      source /usr/share/bash-completion/bash_completion || exit 3
      status=0
      _completion_loader termflag || status=$?
      [ "$status" = 124 ] || { echo "the loader did not load a completion"; exit 1; }
    else
      source "$tree/share/bash-completion/completions/termflag"
    fi
    compspec=$(complete -p termflag)
    [ "$compspec" = "complete -F _termflag termflag" ] || { echo "no _termflag: $compspec"; exit 1; }
    COMP_WORDS=(termflag "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _termflag termflag "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$tree" "$helpers" "$@"
}

# An interactive zsh on a pseudo-terminal (zsh/zpty), started as a user's would be, with a
# ~/.zshrc that puts the directories in front of fpath and runs compinit. It reports what
# compinit made of termflag, then gets the line given (`termflag -f `) and a Tab typed; compadd is wrapped to
# record the words each call offers (calls that only filter, -O, -A or -D, are left alone).
# Prints "compinit: FUNCTION-OR-none", then the offers one a line.
# shellcheck disable=SC2016  # the script is zsh's, expanded there
zsh_driver='
work=$1 typed=$2
shift 2
zmodload zsh/zpty || exit 3
dirs=${(j: :)${(q)argv}}
export ZDOTDIR=$work/zdot
mkdir -p $ZDOTDIR
cat >$ZDOTDIR/.zshrc <<RC
fpath=($dirs)
autoload -Uz compinit && compinit -u -d ${(q)work}/zcompdump
bindkey -e
PS1="> "
compadd() {
  if (( \${argv[(I)-[OAD]]} )); then builtin compadd "\$@"; return; fi
  local -a termflag_test_offers
  builtin compadd -O termflag_test_offers "\$@"
  print -rl -- \$termflag_test_offers >>${(q)work}/offers
  builtin compadd "\$@"
}
termflag_test_done() { : >${(q)work}/completed; }
comppostfuncs=(termflag_test_done)
print -r -- "compinit: \${_comps[termflag]-none}" >${(q)work}/compinit
RC
: >$work/offers
zpty termflag_shell zsh -i
waited=0
# Each wait gives up after 30 seconds.
until [[ -e $work/compinit ]] || (( waited++ >= 300 )); do sleep 0.1; done
if [[ -e $work/compinit ]] && [[ $(<$work/compinit) != "compinit: none" ]]; then
  zpty -w -n termflag_shell "$typed"$'"'"'\t'"'"'
  waited=0
  until [[ -e $work/completed ]] || (( waited++ >= 300 )); do sleep 0.1; done
fi
zpty -d termflag_shell
cat $work/compinit 2>/dev/null || print "compinit: never ran"
cat $work/offers'

# Completes the line given (`termflag -f `) in zsh for a tree made for the prefix given.
complete_zsh() {
  local tree=$1 prefix=$2 typed=$3 dir
  local -a dirs=()
  # The shell's own fpath, each directory under the prefix taken from the tree instead; the
  # system's directories follow, except one that holds an installed _termflag.
  while IFS= read -r dir; do
    [[ $dir == "$prefix"/* && -d $tree/${dir#"$prefix"/} ]] && dirs+=("$tree/${dir#"$prefix"/}")
  done < <(zsh -fc 'print -rl -- $fpath')
  while IFS= read -r dir; do
    [ -e "$dir/_termflag" ] || dirs+=("$dir")
  done < <(zsh -fc 'print -rl -- $fpath')
  mkdir -p "$work/zsh"
  local run
  run=$(mktemp -d "$work/zsh/run.XXXXXX")
  zsh -fc "$zsh_driver" zsh "$run" "$typed" "${dirs[@]}"
}

# Checks the completions in one tree, which stands in for the prefix given.
check_tree() {
  local what=$1 tree=$2 prefix=$3 listed typed
  PATH=$tree/bin:$PATH
  listed=$(termflag --list | sed 1d)
  [ "$(echo "$listed" | wc -l)" = 5 ] || { fail "$what: --list does not list five names"; exit 1; }
  local helpers
  for helpers in without with; do
    if [ $helpers = with ] && [ ! -f /usr/share/bash-completion/bash_completion ]; then
      skip "$what: bash with bash-completion: not installed (apt-get install bash-completion)"
      continue
    fi
    # Each case: what is offered (names: the flag names; options: every option; none: nothing),
    # then the words, the last being completed (_ for an empty one).
    local bash="$what: bash $helpers bash-completion" offered words want
    while read -r offered words; do
      read -ra words <<<"$words"
      [ "${words[-1]}" = _ ] && words[-1]=
      case $offered in
        names) want=$listed ;;
        options) want=$(printf '%s\n' --character --flag --help --height --list -c -f -h) ;;
        none) want= ;;
        *) want=$offered ;;
      esac
      expect "$bash: ${words[*]}" "$(complete_bash "$tree" $helpers "${words[@]}" | sort)" \
        "$(sort <<<"$want")"
    done <<'CASES'
names -f _
names --fl _
names -f bi --fla _
bi --flag b
trans --flag = t
trans --f = t
none --hei _
none --c _
none -h _
options --he _
options -f pride _
--list --l
CASES
  done

  if command -v fish >/dev/null; then
    # fish looks for vendor completions in fish/vendor_completions.d of each data directory.
    # fish sorts its offers.
    for typed in 'termflag -f ' 'termflag --fl '; do
      expect "$what: fish: $typed" "$(XDG_DATA_DIRS=$tree/share fish -c "complete -C '$typed'" |
        cut -f1)" "$(sort <<<"$listed")"
    done
  else
    skip "$what: fish: not installed (apt-get install fish)"
  fi

  if command -v zsh >/dev/null && zsh -fc 'zmodload zsh/zpty' 2>/dev/null; then
    local offers
    for typed in 'termflag -f ' 'termflag --fl '; do
      offers=$(complete_zsh "$tree" "$prefix" "$typed")
      expect "$what: zsh: compinit finds _termflag" "$(head -n 1 <<<"$offers")" "compinit: _termflag"
      # zsh sorts the offers for its list.
      expect "$what: zsh: $typed" "$(sed 1d <<<"$offers" | sort)" "$(sort <<<"$listed")"
    done
  else
    skip "$what: zsh: not installed (apt-get install zsh)"
  fi
  PATH=${PATH#"$tree/bin:"}
}

install_tree "$work/installed" /usr/local
check_tree "cmake --install" "$work/installed/usr/local" /usr/local

# The Debian package's tree, installed as packaging/debian/rules installs it: its zsh completion
# is where Debian's zsh looks under /usr.
install_tree "$work/deb-root" /usr termflag debian
check_tree ".deb" "$work/deb-root/usr" /usr

finish "shell completion"
