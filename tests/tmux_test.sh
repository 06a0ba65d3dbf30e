#!/usr/bin/env bash
# What a person sees: termflag runs in a real terminal (a detached tmux pane of 40 by 12), and
# the screen is read back cell colours and all. Each screen row must carry its stripe's colour,
# the stripes must sit on consecutive rows, and the prompt after the flag must be uncoloured.
# Then tall draws are interrupted from an interactive bash, and whatever the shell shows next
# must be readable and uncoloured.
set -euo pipefail
exe=${1:?usage: tmux_test.sh path/to/termflag}
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
unset TMUX  # a private server even when the tests themselves run inside tmux

work=$(mktemp -d)
socket="$work/tmux.sock"
trap 'for server in "$work"/*.sock; do tmux -S "$server" kill-server 2>/dev/null || true; done
  rm -rf "$work"' EXIT
failures=0

# Tracks the colours that tmux's SGR sequences set; tmux writes an attribute only where it
# changes, so the colours carry over from row to row. A colour is r;g;b, a palette number or
# "default".
sgr_colours='
  BEGIN { fg = "default"; bg = "default" }
  function apply(code,   p, n, i, colour) {
    n = split(code, p, ";")
    if (n == 0) { fg = "default"; bg = "default" }
    for (i = 1; i <= n; i++) {
      if (p[i] == "" || p[i] == 0) { fg = "default"; bg = "default" }
      else if (p[i] == 39) fg = "default"
      else if (p[i] == 49) bg = "default"
      else if (p[i] == 38 || p[i] == 48) {
        colour = p[i + 1] == 5 ? p[i + 2] : p[i + 2] ";" p[i + 3] ";" p[i + 4]
        if (p[i] == 38) fg = colour; else bg = colour
        i += p[i + 1] == 5 ? 2 : 4
      }
      else if (p[i] >= 30 && p[i] <= 37 || p[i] >= 90 && p[i] <= 97) fg = p[i]
      else if (p[i] >= 40 && p[i] <= 47 || p[i] >= 100 && p[i] <= 107) bg = p[i]
    }
  }'

# One line per screen row: foreground|background|text.
screen_rows() {
  awk "$sgr_colours"'
    {
      line = $0; text = ""
      while (match(line, /\033\[[0-9;]*m/)) {
        text = text substr(line, 1, RSTART - 1)
        apply(substr(line, RSTART + 2, RLENGTH - 3))
        line = substr(line, RSTART + RLENGTH)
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

# Interrupted draws. A tall flag is drawn from an interactive bash and cut short as a person
# would: by a key the terminal turns into a signal, or by kill. The cut lands anywhere, even
# inside an escape sequence, so each kind is tried a few times. Every trial has a tmux server of
# its own, and all run at once.

# One line per screen line as shown, blanks squeezed and trailing plain ones dropped, with each
# run of coloured cells in braces: a row of solid colour is "{ }", uncoloured text bare.
line_colours() {
  awk "$sgr_colours"'
    function cells(s,   coloured) {
      if (s == "") return
      coloured = fg != "default" || bg != "default"
      if (coloured != open) text = text (coloured ? "{" : "}")
      open = coloured
      text = text s
    }
    {
      line = $0; text = ""; open = 0
      while (match(line, /\033\[[0-9;]*m/)) {
        cells(substr(line, 1, RSTART - 1))
        apply(substr(line, RSTART + 2, RLENGTH - 3))
        line = substr(line, RSTART + RLENGTH)
      }
      cells(line)
      if (open) text = text "}"; else sub(/ +$/, "", text)
      gsub(/  +/, " ", text)
      print text
    }'
}

# The helpers below work on the trial's own server, $server, whose pane runs the shell
# $shell_pid on the terminal $tty.
pane() { tmux -S "$server" "$@"; }

# The visible screen; -J gives a wrapped line as one, -N keeps a row of coloured blanks.
screen() { pane capture-pane -p -e "$@" | line_colours; }

# The screen's lines down to the last one that shows something.
shown() {
  screen -J | awk '{ line[NR] = $0 } $0 != "" { last = NR }
                   END { for (i = 1; i <= last; i++) print line[i] }'
}

# Readline turns the terminal's line editing off while the shell waits for a command, so keys
# typed from then on are read as typed.
shell_waiting() { stty -F "$tty" -a | grep -qE -- '(^| )-icanon( |$)'; }
drawing() { screen -N | grep -q '{'; }
status_shown() { shown | tail -n 2 | tr -d "{}" | paste -sd" " | grep -qE '^ *rc=[0-9]+ +PROMPT\$ *$'; }
resumed_recorded() { [ -f "$resumed" ] && [ "$(wc -c <"$resumed")" -ge 400 ]; }
resumed_shown() { screen -N -t :replay | grep -q pride; }

# The draw is a job of its own, so its pid is the process group in the terminal's foreground.
draw_pid() {
  local stat fields
  stat=$(<"/proc/$shell_pid/stat")
  read -ra fields <<<"${stat##*) }"
  [ "${fields[5]}" != "$shell_pid" ] || return 1
  echo "${fields[5]}"
}

# fail MESSAGE [LINES]: the lines shown below the message are the screen's last ones by default.
fail() {
  echo "$1"
  if (($# > 1)); then
    echo "$2"
  else
    echo "the screen ends in:"
    shown | tail -n 6
  fi | cut -c -100
  exit 1
}

wait_for() {
  local seconds=$1 what=$2
  shift 2
  local tries=$((seconds * 20))
  until "$@"; do
    ((--tries > 0)) || fail "no $what after ${seconds}s;"
    sleep 0.05
  done
}

# interrupt key HEX | interrupt kill SIGNAL
interrupt() {
  if [ "$1" = key ]; then
    pane send-keys -H "$2"
  else
    local pid
    pid=$(draw_pid) || fail "no draw in the foreground to kill"
    kill -"$2" "$pid"
  fi
}

# expect_status STATUS MESSAGE [LINE]: types echo rc=$? at the prompt. Then the screen must end
# in the shell's message about the draw, after the draw's own cells and the terminal's echo of
# the key (^C and the like); in LINE, if given; in the typed command; in its output, carrying
# STATUS; and in the next prompt. All of them uncoloured.
expect_status() {
  local status=$1
  shift
  wait_for 20 "prompt after the interrupt" shell_waiting
  pane send-keys -l 'echo rc=$?'
  pane send-keys Enter
  wait_for 20 "status line" status_shown
  local expected got
  expected=$(printf '%s\n' "$@" 'PROMPT$ echo rc=$?' "rc=$status" 'PROMPT$')
  got=$(shown | tail -n "$(wc -l <<<"$expected")" |
    sed -E '1s/^(\{.*\})?(\^.)?//; 1s/ \(core dumped\)$//')
  [ "$got" = "$expected" ] ||
    fail "$(printf 'the screen should end in (the first line past the draw and the echoed key):\n%s' "$expected")"
}

# trial N HOW ARGUMENT STATUS MESSAGE DELAY FILL PASTE, in a subshell of its own
trial() {
  local how=$2 argument=$3 status=$4 message=$5 delay=$6 fill=$7 paste=$8
  [ "$message" = - ] && message=
  server="$work/trial$1.sock"
  trap 'pane kill-server 2>/dev/null || true' EXIT
  local command='"$tf" -h 2000000 -f pride'
  [ "$fill" = foreground ] && command='"$tf" -h 2000000 -c '\''#'\'' -f pride'
  # A plain prompt, no history file, no core dump from C-\, and the chosen bracketed paste; the
  # shell logs out by itself in case the test is killed and leaves the server behind.
  pane -f /dev/null new-session -d -x 40 -y 12 "ulimit -c 0; exec env -i PATH=\"\$PATH\" \
    TERM=\"\$TERM\" HOME=$(printf %q "$work") INPUTRC=$(printf %q "$work/inputrc-$paste") \
    tf=$(printf %q "$exe") PS1='PROMPT\$ ' HISTFILE= TMOUT=300 bash --norc -i"
  shell_pid=$(pane display -p '#{pane_pid}')
  tty=$(pane display -p '#{pane_tty}')
  wait_for 30 "first prompt" shell_waiting
  pane send-keys -l "$command"
  pane send-keys Enter
  wait_for 30 "flag" drawing
  sleep "$delay"
  interrupt "$how" "$argument"
  if [ "$how $argument" != "key 1a" ]; then
    expect_status "$status" "$message"
    return
  fi
  # Stopped: the shell's report is plain too. After fg the row the stop cut short must go on
  # in its stripe's colour; it scrolls away at once, so the first bytes are recorded and shown
  # again in a window of their own.
  expect_status "$status" "$message" "[1]+ Stopped $command"
  local resumed="$work/resumed$1"
  pane pipe-pane -o "head -c 400 >$(printf %q "$resumed")"
  pane send-keys fg Enter
  wait_for 20 "draw after fg" resumed_recorded
  pane new-window -d -n replay "cat $(printf %q "$resumed"); exec sleep 300"
  wait_for 20 "replay" resumed_shown
  local rows  # from the shell's line for fg on, but for the last, which the recording cut
  rows=$(screen -N -t :replay | sed '1,/pride/d' | head -n -1)
  [ -n "$rows" ] && ! grep -qvE '^\{(#+| )\}$' <<<"$rows" ||
    fail "rows drawn after fg are not all in the stripe's colour:" "$rows"
  sleep "$delay"
  interrupt key 03
  expect_status 130 ""
}

# How each kind interrupts the draw, the status the shell then reports and its message. After
# C-z the trial also takes the draw up with fg and interrupts it with C-c.
kinds=(
  "C-c       key  03   130 -"
  "C-\\      key  1c   131 Quit"
  "kill-TERM kill TERM 143 Terminated"
  "kill-HUP  kill HUP  129 Hangup"
  "C-z       key  1a   148 -"
)
# Each kind is tried with each of these: seconds of drawing before the interrupt, the fill, and
# readline's bracketed paste, whose escape sequence before each prompt would end a sequence the
# cut left unfinished, hiding the damage.
variants=(
  "0.05 background on"
  "0.2  foreground on"
  "0.35 background off"
  "0.5  foreground off"
)
for paste in on off; do
  echo "set enable-bracketed-paste $paste" >"$work/inputrc-$paste"
done
trials=() names=()
for kind in "${kinds[@]}"; do
  read -r name how argument status message <<<"$kind"
  for variant in "${variants[@]}"; do
    read -r delay fill paste <<<"$variant"
    n=${#trials[@]}
    trial "$n" "$how" "$argument" "$status" "$message" "$delay" "$fill" "$paste" \
      >"$work/trial$n.log" 2>&1 &
    trials+=($!)
    names+=("$name after ${delay}s, $fill, bracketed paste $paste")
  done
done
passed=0
for n in "${!trials[@]}"; do
  if wait "${trials[n]}"; then
    echo "ok   ${names[n]}"
    passed=$((passed + 1))
  else
    echo "FAIL ${names[n]}"
    sed 's/^/     /' "$work/trial$n.log"
    failures=$((failures + 1))
  fi
done
echo "interrupt trials: ${#trials[@]} run, $passed passed"
exit $((failures > 0))
