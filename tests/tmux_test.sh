#!/usr/bin/env bash
# What a person sees: termflag runs in a real terminal (a detached tmux pane of 40 by 12), and
# the screen is read back cell colours and all. Each screen row must carry its stripe's colour,
# the stripes must sit on consecutive rows, and the prompt after the flag must be uncoloured.
set -euo pipefail
exe=${1:?usage: tmux_test.sh path/to/termflag}
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
unset TMUX  # a private server even when the tests themselves run inside tmux

work=$(mktemp -d)
socket="$work/tmux.sock"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0

# One line per screen row: foreground|background|text, where a colour is r;g;b or "default".
# tmux writes an attribute only where it changes, so the colours carry over from row to row.
screen_rows() {
  awk '
    BEGIN { fg = "default"; bg = "default" }
    {
      line = $0; text = ""; first_fg = ""; first_bg = ""
      while (match(line, /\033\[[0-9;]*m/)) {
        text = text substr(line, 1, RSTART - 1)
        code = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        if (code == "0" || code == "") { fg = "default"; bg = "default" }
        else if (code == "39") fg = "default"
        else if (code == "49") bg = "default"
        else if (code ~ /^38;2;/) fg = substr(code, 6)
        else if (code ~ /^48;2;/) bg = substr(code, 6)
      }
      print fg "|" bg "|" text line
    }'
}

# Runs termflag, then prints a prompt the way a shell would, and captures the whole pane.
capture() {
  tmux -S "$socket" -f /dev/null new-session -d -x 40 -y 12 \
    "$(printf '%q ' "$exe" "$@"); printf 'PROMPT\$ '; sleep 60"
  for _ in $(seq 200); do
    tmux -S "$socket" capture-pane -p -e -N -S - >"$work/pane" 2>/dev/null || true
    grep -q 'PROMPT' "$work/pane" && break
    sleep 0.05
  done
  tmux -S "$socket" kill-server
  screen_rows <"$work/pane"
}

# check NAME ROWS-PER-STRIPE MODE FILL COLOURS... -- termflag arguments
check() {
  local name=$1 rows=$2 mode=$3 fill=$4
  shift 4
  local colours=()
  while [ "$1" != -- ]; do colours+=("$1"); shift; done
  shift
  local cells expected=()
  cells=$(printf "%40s" "" | tr ' ' "$fill")
  for colour in "${colours[@]}"; do
    for ((row = 0; row < rows; row++)); do
      if [ "$mode" = background ]; then
        expected+=("default|$colour|$cells")
      else
        expected+=("$colour|default|$cells")
      fi
    done
  done
  expected+=("default|default|PROMPT\$ ")
  local got
  # Nothing counts below the prompt, and the prompt's row may end in blank cells.
  got=$(capture "$@" | awk '/PROMPT/ { sub(/ +$/, " "); print; exit } { print }')
  if [ "$got" = "$(printf '%s\n' "${expected[@]}")" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "$got") | head -20 || true
    failures=$((failures + 1))
  fi
}

trans=("91;206;250" "245;169;184" "255;255;255" "245;169;184" "91;206;250")
pride=("255;30;38" "255;141;0" "255;238;0" "2;129;33" "0;76;255" "119;0;136")
bi=("214;2;112" "155;79;150" "0;56;168")

check trans 2 background ' ' "${trans[@]}" -- -f trans
check "pride, filling the window" 2 background ' ' "${pride[@]}" -- -f pride
check "height and fill character" 3 foreground '#' "${bi[@]}" -- -h 9 -c '#' -f bi
exit $((failures > 0))
