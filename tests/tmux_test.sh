#!/usr/bin/env bash
# What a person sees: termflag runs in a real terminal (a detached tmux pane of 40 by 12), and
# the screen is read back cell colours and all. Each screen row must carry its stripe's colour,
# the stripes must sit on consecutive rows, and the prompt after the flag must be uncoloured.
# Then tall draws are interrupted from an interactive bash, and whatever the shell shows next
# must be readable and uncoloured.
#
# Each of these trials is a test of its own, run by its name: `tmux_test.sh --list` names them
# all (tests/CMakeLists.txt makes a test of each), `tmux_test.sh TERMFLAG TRIAL` runs one, in a
# tmux server of its own, so that any number of them can run at once.
# shellcheck disable=SC2317  # the trials' functions are called through the table at the end
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
usage="usage: tmux_test.sh --list | tmux_test.sh path/to/termflag TRIAL"
unset TMUX  # a private server even when the tests themselves run inside tmux

# Kills every process of the session `sid`: a pane's shell and all it started, even a program
# that ignores the hangup that ending the server sends.
kill_session() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }"
    [ "${fields[3]}" = "$1" ] && kill -KILL "${stat//[^0-9]/}" 2>/dev/null
  done
  return 0
}

# The trial's tmux server, $server, runs in the foreground (-D) as a child of this script rather
# than as a daemon: CTest ends a trial that runs out of time by killing its processes and all
# their children, and so the server and every process in its panes go with it.
start_server() {
  server=$work/tmux.sock
  tmux -D -S "$server" -f /dev/null </dev/null >"$work/tmux.log" 2>&1 &
  server_pid=$!
  on_exit end_server
  # A client that found no socket would start a daemon of its own.
  local tries=200
  until [ -S "$server" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null || ((--tries == 0)); then
      give_up "tmux did not start:" "$(cat "$work/tmux.log")"
    fi
    sleep 0.05
  done
}

# Ends the server and every process in its panes.
end_server() {
  [ -n "${server_pid:-}" ] || return 0
  local pid
  for pid in $(pane list-panes -a -F '#{pane_pid}' 2>/dev/null); do kill_session "$pid"; done
  pane kill-server 2>/dev/null || kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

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
  start_server
  pane new-session -d -x 40 -y 12 "$(printf '%q ' "$exe" "$@"); printf 'PROMPT\$ '; sleep 60"
  for _ in $(seq 200); do
    pane capture-pane -p -e -N -S - >"$work/pane" 2>/dev/null || true
    grep -q 'PROMPT' "$work/pane" && break
    sleep 0.05
  done
  end_server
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
    fail "$name"
    diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "$got") | head -20 || true
  fi
}

trans=("91;206;250" "245;169;184" "255;255;255" "245;169;184" "91;206;250")
pride=("255;30;38" "255;141;0" "255;238;0" "2;129;33" "0;76;255" "119;0;136")
bi=("214;2;112" "155;79;150" "0;56;168")

# Interrupted draws. A tall flag is drawn from an interactive bash and cut short as a person
# would: by a key the terminal turns into a signal, or by kill. The cut lands anywhere, even
# inside an escape sequence, so each kind is tried a few times.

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
resumed_shown() { screen -N -t ":$1" | grep -q pride; }

# The draw is a job of its own, so its pid is the process group in the terminal's foreground.
draw_pid() {
  local stat fields
  stat=$(<"/proc/$shell_pid/stat")
  read -ra fields <<<"${stat##*) }"
  [ "${fields[5]}" != "$shell_pid" ] || return 1
  echo "${fields[5]}"
}

# give_up MESSAGE [LINES]: a trial cannot go on past a failed check. The lines shown below the
# message are the screen's last ones by default.
give_up() {
  fail "$1"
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
    ((--tries > 0)) || give_up "no $what after ${seconds}s;"
    sleep 0.05
  done
}

# interrupt key HEX | interrupt kill SIGNAL
interrupt() {
  if [ "$1" = key ]; then
    pane send-keys -H "$2"
  else
    local pid
    pid=$(draw_pid) || give_up "no draw in the foreground to kill"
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
  [ "$got" = "$expected" ] || {
    local why='the screen should end in (the first line past the draw and the echoed key):'
    give_up "$(printf '%s\n%s' "$why" "$expected")" "$(
      echo "the screen ends in:"
      shown | tail -n 6
      echo "the last bytes the pane received:"
      tail -c 320 "$work/received" 2>/dev/null | od -An -c
    )"
  }
}

# Records what the pane receives from now on, so that a failed check can show the bytes behind
# the screen: what the draw, the terminal's echo and the shell sent, in the order they came.
# tmux keeps one recording a pane; `pane pipe-pane` ends it.
record_received() { pane pipe-pane -o "cat >>$(printf %q "$work/received")"; }

# start_shell PASTE [COLUMNS ROWS]: an interactive bash in the trial's server, with a plain
# prompt, no history file, no core dump from C-\, and bracketed paste on or off; the shell logs
# out by itself in case the server is left behind.
start_shell() {
  echo "set enable-bracketed-paste $1" >"$work/inputrc"
  start_server
  pane new-session -d -x "${2:-40}" -y "${3:-12}" "ulimit -c 0; exec env -i \
    PATH=\"\$PATH\" TERM=\"\$TERM\" HOME=$(printf %q "$work") \
    INPUTRC=$(printf %q "$work/inputrc") tf=$(printf %q "$exe") PS1='PROMPT\$ ' HISTFILE= \
    TMOUT=300 bash --norc -i"
  shell_pid=$(pane display -p '#{pane_pid}')
  tty=$(pane display -p '#{pane_tty}')
  wait_for 30 "first prompt" shell_waiting
}

# Types a command line and runs it.
run() {
  pane send-keys -l "$1"
  pane send-keys Enter
}

# The state letter of process $1 (S sleeping, T stopped, ...), or nothing once it has gone.
process_state() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 0
  read -ra fields <<<"${line##*) }"
  echo "${fields[0]}"
}

# stop_and_resume COMMAND DELAY TIME: C-z stops the draw, the shell's report is plain, and after
# fg the row the stop cut short goes on in its stripe's colour. It scrolls away at once, so the
# first bytes are recorded and shown again in a window of their own, one for each TIME.
stop_and_resume() {
  local resumed="$work/resumed-$3"
  record_received
  interrupt key 1a
  expect_status 148 "" "[1]+ Stopped $1"
  pane pipe-pane
  pane pipe-pane -o "head -c 400 >$(printf %q "$resumed")"
  run fg
  wait_for 20 "draw after fg" resumed_recorded
  pane pipe-pane  # closed, so that the next stop can record afresh
  pane new-window -d -n "replay$3" "cat $(printf %q "$resumed"); exec sleep 300"
  wait_for 20 "replay" resumed_shown "replay$3"
  local rows  # from the shell's line for fg on, but for the last, which the recording cut
  rows=$(screen -N -t ":replay$3" | sed '1,/pride/d' | head -n -1)
  [ -n "$rows" ] && ! grep -qvE '^\{(#+| )\}$' <<<"$rows" ||
    give_up "rows drawn after fg are not all in the stripe's colour:" "$rows"
  sleep "$2"
}

# interrupt_trial HOW ARGUMENT STATUS MESSAGE DELAY FILL PASTE
interrupt_trial() {
  local how=$1 argument=$2 status=$3 message=$4 delay=$5 fill=$6 paste=$7
  [ "$message" = - ] && message=
  start_shell "$paste"
  local command='"$tf" -h 2000000 -f pride'
  [ "$fill" = foreground ] && command='"$tf" -h 2000000 -c '\''#'\'' -f pride'
  run "$command"
  wait_for 30 "flag" drawing
  sleep "$delay"
  case "$how $argument" in
    "key 1a") stop_and_resume "$command" "$delay" 1 ;;
    "key 1a1a")
      stop_and_resume "$command" "$delay" 1
      stop_and_resume "$command" "$delay" 2
      ;;
    *)
      record_received
      interrupt "$how" "$argument"
      expect_status "$status" "$message"
      return
      ;;
  esac
  record_received
  interrupt key 03
  expect_status 130 ""
}

# A background job on a terminal with tostop stops at a write (SIGTTOU); a fatal signal must still
# end it, and leave nothing stopped behind, whether it stopped before its first write or in the
# middle of a stripe, where its clean-up must go out on the terminal it may not write to. bash
# continues a stopped job that it sends TERM or HUP; INT needs a CONT of its own.
tostop_trial() {
  local signal=$1 status=$2 when=$3 start
  start_shell off
  if [ "$when" = start ]; then
    start='stty tostop; "$tf" -h 12 -f pride & sleep .5'
  else
    start='"$tf" -h 2000000 -f pride & sleep .3; stty tostop; sleep .5'
  fi
  run "$start; kill -$signal %1; kill -CONT %1 2>/dev/null; wait %1; echo rc=\$?; stty -tostop; jobs; echo done"
  wait_for 20 "the job's end" eval 'shown | grep -q "^done$"'
  local after
  after=$(shown | sed -n '/^rc=/,$p')
  # The job stops at its first write, and the shell says so; once killed, no job is left.
  [ "$(head -n 2 <<<"$after")" = "rc=$status"$'\n'done ] ||
    give_up "the job did not end by SIG$signal, or was left behind"
  ! grep -q '{' <<<"$after" || give_up "the shell's lines are coloured"
}

# A background job of an orphaned process group has its writes refused with EIO where tostop is
# set: its clean-up, which holds SIGTTOU back, must still go out, so that the shell's next lines
# are uncoloured. The subshell that started it has gone by the time it writes again.
orphaned_tostop_trial() {
  start_shell off
  run 'stty tostop; ("$tf" -h 1000000 -f pride & sleep .05); sleep 1; stty -tostop; echo done'
  # The line may begin with a cell of the row the job's end cut short, in its stripe's colour.
  local last='^(\{[^}]*\})?done$' after
  wait_for 20 "the line after the job" eval 'shown | grep -qE "$last"'
  after=$(shown | sed -nE "/$last/,\$p")
  ! grep -qE '\{[^}]*(done|PROMPT)' <<<"$after" || give_up "the shell's lines are coloured" "$after"
}

# Output stopped with C-s while --help writes, then C-z, C-q and fg: the whole help comes out, and
# the run ends as it would have, with status 0.
help_trial() {
  start_shell off 120 30
  run 'sleep 1; "$tf" --help'
  wait_for 20 "the command to start" eval 'draw_pid >/dev/null'
  pane send-keys C-s  # only once the shell has echoed the command, which would wait too
  local pid=""
  wait_for 20 "termflag waiting" eval 'pid=$(draw_pid) && [ "$(process_state "$pid")" = S ] &&
    grep -q termflag "/proc/$pid/cmdline" 2>/dev/null'
  sleep 0.3
  interrupt key 1a
  wait_for 20 "the stop" eval '[ "$(process_state "$pid")" = T ]'
  pane send-keys C-q
  wait_for 20 "the shell's report" eval 'shown | grep -q Stopped'
  wait_for 20 "prompt" shell_waiting
  run fg
  wait_for 20 "prompt after fg" eval 'shell_waiting && [ -z "$(process_state "$pid")" ]'
  run 'echo rc=$?'
  wait_for 20 "status" eval 'shown | grep -q "^rc="'
  local got line
  got=$(shown | tr -d '{}' | sed 's/^ //')
  grep -qx 'rc=0' <<<"$got" || give_up "the help did not end with status 0"
  for line in "All options:" "-f, --flag [Flag] Prints the chosen flag" \
    "--list List all available flags" "--help Prints out the help screen"; do
    grep -qxF -e "$line" <<<"$got" || give_up "the help lacks '$line'"
  done
}

# A hangup that the shell ignores stays ignored by the draw; C-c still ends it, uncoloured.
ignored_hangup_trial() {
  start_shell off
  run "trap '' HUP"
  wait_for 20 "prompt" shell_waiting
  run '"$tf" -h 2000000 -f pride'
  wait_for 30 "flag" drawing
  local pid
  pid=$(draw_pid) || give_up "no draw in the foreground"
  kill -HUP "$pid"
  sleep 0.3
  [ -n "$(process_state "$pid")" ] || give_up "the ignored hangup ended the draw"
  record_received
  interrupt key 03
  expect_status 130 ""
}

# Every trial: its name, then the function that runs it and that function's arguments. A new
# trial is one more add_trial line; its test appears at the next build.
declare -A trials=()
trial_names=()
add_trial() {
  trial_names+=("$1")
  trials[$1]=$(printf '%q ' "${@:2}")
}

add_trial terminal_screen.trans check trans 2 background ' ' "${trans[@]}" -- -f trans
add_trial terminal_screen.pride-filling-the-window \
  check "pride, filling the window" 2 background ' ' "${pride[@]}" -- -f pride
add_trial terminal_screen.height-and-fill-character \
  check "height and fill character" 3 foreground '#' "${bi[@]}" -- -h 9 -c '#' -f bi

# How each kind interrupts the draw, the status the shell then reports and its message. After
# C-z the trial also takes the draw up with fg and interrupts it with C-c.
kinds=(
  "C-c         key  03   130 -"
  "C-backslash key  1c   131 Quit"
  "kill-TERM   kill TERM 143 Terminated"
  "kill-HUP    kill HUP  129 Hangup"
  "C-z         key  1a   148 -"
  "C-z-twice   key  1a1a 148 -"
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
for kind in "${kinds[@]}"; do
  read -r name how argument status message <<<"$kind"
  for variant in "${variants[@]}"; do
    read -r delay fill paste <<<"$variant"
    add_trial "terminal_interrupt.$name.${delay}s-$fill-paste-$paste" \
      interrupt_trial "$how" "$argument" "$status" "$message" "$delay" "$fill" "$paste"
  done
done
for kind in "TERM 143 start" "INT 130 start" "HUP 129 start" "TERM 143 draw" "INT 130 draw" \
  "HUP 129 draw"; do
  read -r signal status when <<<"$kind"
  add_trial "terminal_interrupt.tostop-from-$when.SIG$signal" \
    tostop_trial "$signal" "$status" "$when"
done
add_trial terminal_interrupt.help-through-C-s-C-z-C-q-fg help_trial
add_trial terminal_interrupt.hangup-ignored-by-the-shell ignored_hangup_trial
add_trial terminal_interrupt.orphaned-tostop-job orphaned_tostop_trial

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${trial_names[@]}"
  exit 0
fi
exe=${1:?$usage}
trial=${2:?$usage}
if [ -z "${trials[$trial]+set}" ]; then
  echo "no trial $trial; tmux_test.sh --list names them"
  exit 2
fi
need tmux
make_work "${TMPDIR:-/tmp}/termflag-tmux.XXXXXX"
eval "${trials[$trial]}"
finish "$trial"
