#!/usr/bin/env bash
# Measures how terminal emulators show termflag's flags: each installed one runs on a virtual X
# display at 40 by 24 cells, draws all five flags in solid bands and again in coloured '#'
# characters, each followed by a prompt, and its screenshots are checked pixel by pixel against
# the catalogue's colours (tests/xcapture.sh says how). It prints one line per terminal:
#   exact            every stripe in its colour, edge to edge, no gaps, the prompt uncoloured
#   approximated     stripes drawn, some in a nearby colour: each colour seen and the one meant
#                    (past three of them, how many and the worst)
#   not shown        stripes missing (default-coloured rows where the flag should be)
#   wrong            right colours in the wrong places (a missing last column, a coloured prompt)
# The default background is black wherever it can be set: it must differ from every stripe.
# Emulators that are not installed are skipped, each with a line that says so; one that does not
# start is "not measured", with the end of its log (which names a missing library, say). Not run
# by CI: the OpenGL terminals are slow under software rendering.
# Usage: doc/terminals.sh [path/to/termflag]
# The results are recorded in doc/TERMINALS.md, the one home of the terminal table (linked from
# the README and the man page): update it from a new measurement.
#
# Debian packages (bookworm), one line for each emulator:
#   apt-get install xvfb x11-apps imagemagick fonts-dejavu-core   # needed to measure at all
#   apt-get install xterm        # xterm
#   apt-get install stterm       # st
#   apt-get install rxvt-unicode # urxvt
#   apt-get install mlterm       # mlterm
#   apt-get install kitty        # kitty (OpenGL: Mesa's software renderer under Xvfb)
#   apt-get install alacritty    # alacritty (OpenGL, likewise)
#   apt-get install zutty        # zutty (OpenGL ES, likewise)
#   apt-get install xfce4-terminal lxterminal sakura   # VTE terminals
#   apt-get install tmux screen  # multiplexers, measured inside xterm and urxvt
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/xcapture.sh
source tests/xcapture.sh
exe=$(realpath -m "${1:-build/termflag}")
[ -x "$exe" ] || { echo "no termflag at $exe: build it first, or name it" >&2; exit 1; }
for tool in Xvfb:xvfb xwd:x11-apps convert:imagemagick; do
  command -v "${tool%:*}" >/dev/null ||
    { echo "${tool%:*} is not installed (apt-get install ${tool#*:})" >&2; exit 1; }
done

columns=40 rows=24
font='DejaVu Sans Mono'
# Without it each terminal would fall back to a font of its own choosing, and the measurements
# would not compare.
if command -v fc-list >/dev/null && ! fc-list -q "$font"; then
  echo "the font $font is not installed (apt-get install fonts-dejavu-core)" >&2
  exit 1
fi
prompt='PROMPT$ '
# Two rows a stripe, so that every stripe wraps at the right margin at least once; 22 rows of
# flags, then the prompt.
screens=(
  "-h 12 -f pride -h 10 -f trans"
  "-h 10 -f lesbian -h 6 -f dutch -f bi"
  "-c '#' -h 12 -f pride -h 10 -f trans"
  "-c '#' -h 10 -f lesbian -h 6 -f dutch -f bi"
)
layouts=(
  "$(xc_layout 2 b "${xc_pride[@]}")$(xc_layout 2 b "${xc_trans[@]}")p:8 -"
  "$(xc_layout 2 b "${xc_lesbian[@]}")$(xc_layout 2 b "${xc_dutch[@]}" "${xc_bi[@]}")p:8 -"
  "$(xc_layout 2 f "${xc_pride[@]}")$(xc_layout 2 f "${xc_trans[@]}")p:8 -"
  "$(xc_layout 2 f "${xc_lesbian[@]}")$(xc_layout 2 f "${xc_dutch[@]}" "${xc_bi[@]}")p:8 -"
)

work=$(mktemp -d)
terminal=""
stop_terminal() {
  if [ -n "${run:-}" ]; then : >"$run/quit"; fi
  if [ -n "$terminal" ]; then
    kill "$terminal" 2>/dev/null || true
    wait "$terminal" 2>/dev/null || true
    terminal=""
  fi
  if [ -S "$work/tmux.sock" ]; then tmux -S "$work/tmux.sock" kill-server 2>/dev/null || true; fi
}
# TERMINALS_KEEP=1 keeps the screenshots (the directory is named on standard error).
if [ -n "${TERMINALS_KEEP:-}" ]; then
  trap 'stop_terminal; xc_stop_server; echo "screenshots in $work" >&2' EXIT
else
  trap 'stop_terminal; xc_stop_server; rm -rf "$work"' EXIT
fi
XC_XVFB_FONTS='' xc_start_server 1024x768 "$work"
# A clean home: no one's own settings, no session bus, no accessibility bus.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
unset TMUX STY DBUS_SESSION_BUS_ADDRESS COLORTERM
mkdir -p "$HOME/.config/lxterminal"
printf '[general]\nfontname=%s 10\nhidescrollbar=true\nhidemenubar=true\n' "$font" \
  >"$HOME/.config/lxterminal/lxterminal.conf"

# The Debian package's upstream version; fails, printing nothing, where it is not installed.
version() {
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null) || return 1
  [[ $installed == "ii "* ]] || return 1
  sed -E 's/^ii //; s/^[0-9]+://; s/-[^-]*$//; s/[+~].*//' <<<"$installed"
}

# Turns xc_check's lines for all screens into a verdict.
verdict() {
  awk '
    function distance(a, b,   x, y) {
      split(a, x, ","); split(b, y, ",")
      return (x[1] - y[1]) ^ 2 + (x[2] - y[2]) ^ 2 + (x[3] - y[3]) ^ 2
    }
    $2 != "p" { total[$2]++; if (!($3 in meant_colours)) { meant_colours[$3] = 1; distinct++ } }
    $4 == "ok" { next }
    $4 == "blank" { blank[$2]++; next }
    $4 == "other" && $2 != "p" {
      other[$2]++
      if (!($3 in approximated)) { approximated[$3] = $5; order[++colours] = $3 }
      if (distance($5, $3) > worst) { worst = distance($5, $3); seen = $5; meant = $3 }
      next
    }
    { wrong++; if (why == "") why = "screen row " $1 " (" $2 "): " substr($0, index($0, $4)) }
    function rows(kind, what) {
      return (blank[kind] + 0) " of " total[kind] " " what " rows blank"
    }
    END {
      if (blank["b"] || blank["f"]) {
        print "not shown: " rows("b", "band") ", " rows("f", "glyph") \
          (other["f"] ? ", " other["f"] " in other colours" : "")
      }
      else if (wrong) print "wrong: " why
      else if (colours > 3) {
        print "approximated: " colours " of " distinct " colours, worst (" seen ") for (" meant ")"
      } else if (colours) {
        line = "approximated: "
        for (i = 1; i <= colours; i++)
          line = line (i > 1 ? ", " : "") "(" approximated[order[i]] ") for (" order[i] ")"
        print line
      }
      else print "exact"
    }'
}

# measure LABEL COMMAND...: runs the command with the inside script's path as its last word,
# or in place of {} where a word holds that.
filling_ok=0 filling_not=()
measure() {
  local label=$1 word i result status=0
  shift
  run=$work/run-$((++runs))
  mkdir "$run"
  xc_inside_script "$run/inside.sh" "$run" "$rows" "$columns" "$prompt" "$exe" "${screens[@]}" \
    "-f pride"
  local command=() placed=0
  for word in "$@"; do
    [[ $word == *"{}"* ]] && placed=1
    command+=("${word//\{\}/$run/inside.sh}")
  done
  ((placed)) || command+=("$run/inside.sh")
  "${command[@]}" >"$run/log" 2>&1 &
  terminal=$!
  xc_terminal_pid=$terminal
  result=$(measure_screens "$run" 2>&1) || status=$?
  if ((status == 0)); then
    printf '%-36s %s\n' "$label" "$(head -1 <<<"$result")"
    # Only where the colours are exact does the filling flag's check say anything.
    if [ "$(head -1 <<<"$result")" = exact ]; then
      if [ "$(tail -1 <<<"$result")" = filling-ok ]; then filling_ok=$((filling_ok + 1))
      else filling_not+=("$label"); fi
    fi
  else
    printf '%-36s %s\n' "$label" "not measured: $(tail -1 <<<"$result")"
    tail -5 "$run/log" | sed 's/^/    /'
  fi
  stop_terminal
}

# Shoots and checks every screen of a run: prints the verdict, then whether the last screen,
# pride filling the window, lost exactly its top row to the prompt's scrolling.
measure_screens() {
  local run=$1 i grid
  # A terminal that never shows a screen (one that cannot start, say, for a missing library) is
  # not measured, and the reason is the last line.
  for ((i = 1; i <= ${#screens[@]} + 3; i++)); do xc_shoot "$run" "$i" 0.3 || return 1; done
  grid="$(xc_grid "$run" "$rows" "$columns") $columns $rows"
  for ((i = 0; i < ${#screens[@]}; i++)); do
    xc_check "$run/shot-$((i + 3)).xwd" "$grid" "${layouts[i]}"
  done | verdict
  xc_check "$run/shot-$((${#screens[@]} + 3)).xwd" "$grid" "$(xc_layout 1 b "${xc_pride[0]}" \
    "${xc_pride[0]}" "${xc_pride[0]}")$(xc_layout 4 b "${xc_pride[@]:1}")p:8" |
    awk '$4 != "ok" { bad++ } END { print bad ? "filling-not" : "filling-ok" }'
}

# installed LABEL PROGRAM: says so and fails when PROGRAM is not installed.
# TERMINALS_ONLY="st urxvt" measures only the programs named.
installed() {
  if [ -n "${TERMINALS_ONLY:-}" ] && [[ " $TERMINALS_ONLY " != *" $2 "* ]]; then return 1; fi
  command -v "$2" >/dev/null && return 0
  printf '%-36s %s\n' "$1" "skipped: $2 is not installed"
  return 1
}

# The VTE terminals' labels name the version of the library that draws for all three.
if vte=$(version libvte-2.91-0); then vte="VTE $vte"; else vte="libvte-2.91-0 is not installed"; fi
runs=0
geometry=${columns}x${rows}
xterm=(xterm -geometry "$geometry+0+0" -fa "$font" -fs 10 -bg black -fg white +sb -e)
urxvt=(urxvt -geometry "$geometry+0+0" -fn "xft:$font:size=10" -bg black -fg white +sb -e)
mlterm=(mlterm -g "$geometry+0+0" --sb=false --bg=black --fg=white)
echo "measured $(date +%Y-%m-%d) at $columns by $rows cells in $font" \
  "(Debian $(cat /etc/debian_version))"
if installed xterm xterm; then measure "xterm $(version xterm)" "${xterm[@]}" bash; fi
if installed st st; then
  measure "st $(version stterm)" st -g "$geometry+0+0" -f "$font:size=10" -e bash
fi
if installed urxvt urxvt; then measure "urxvt $(version rxvt-unicode)" "${urxvt[@]}" bash; fi
if installed mlterm mlterm; then
  measure "mlterm $(version mlterm)" "${mlterm[@]}" -e bash
  measure "mlterm --vtcolor=true" "${mlterm[@]}" --vtcolor=true -e bash
fi
if installed kitty kitty; then
  measure "kitty $(version kitty)" kitty -o font_family="$font" -o font_size=10 \
    -o initial_window_width="${columns}c" -o initial_window_height="${rows}c" \
    -o remember_window_size=no bash
fi
if installed alacritty alacritty; then
  measure "alacritty $(version alacritty)" alacritty -o window.dimensions.columns="$columns" \
    -o window.dimensions.lines="$rows" -o "font.normal.family=$font" -o font.size=10 -e bash
fi
if installed zutty zutty; then
  measure "zutty $(version zutty)" zutty -geometry "$geometry" -font DejaVuSansMono \
    -fontsize 13 -e bash
fi
if installed xfce4-terminal xfce4-terminal; then
  measure "xfce4-terminal $(version xfce4-terminal) ($vte)" xfce4-terminal --disable-server \
    --geometry="$geometry+0+0" --hide-menubar --hide-toolbar --hide-scrollbar \
    --font="$font 10" -x bash
fi
if installed lxterminal lxterminal; then
  measure "lxterminal $(version lxterminal) ($vte)" lxterminal --no-remote \
    --geometry="$geometry" -e bash
fi
if installed sakura sakura; then
  measure "sakura $(version sakura) ($vte)" sakura -c "$columns" -r "$rows" -f "$font 10" \
    -x "bash {}"
fi

# The multiplexers run in xterm, which tmux recognises, and in urxvt, which it does not.
if installed tmux tmux; then
  tmux=(tmux -S "$work/tmux.sock" -f "$work/tmux.conf" new-session bash)
  printf 'set -g status off\n' >"$work/tmux.conf"
  printf 'set -g status off\nset -as terminal-features ",*:RGB"\n' >"$work/tmux-rgb.conf"
  printf 'set -g status off\nset -as terminal-overrides ",*:Tc"\n' >"$work/tmux-tc.conf"
  if command -v xterm >/dev/null; then
    measure "tmux $(version tmux) in xterm" "${xterm[@]}" "${tmux[@]}"
  fi
  if command -v urxvt >/dev/null; then
    measure "tmux $(version tmux) in urxvt" "${urxvt[@]}" "${tmux[@]}"
    measure "tmux in urxvt, features RGB" "${urxvt[@]}" "${tmux[@]/tmux.conf/tmux-rgb.conf}"
    measure "tmux in urxvt, overrides Tc" "${urxvt[@]}" "${tmux[@]/tmux.conf/tmux-tc.conf}"
  fi
fi
if installed screen screen && command -v xterm >/dev/null; then
  export SCREENDIR=$work/screens
  mkdir -m 700 "$SCREENDIR"
  printf 'startup_message off\n' >"$work/screenrc"
  measure "GNU screen $(version screen) in xterm" "${xterm[@]}" screen -c "$work/screenrc" bash
fi
if ((${#filling_not[@]})); then
  printf 'pride filling all %s rows did not lose exactly its top row in: %s\n' "$rows" \
    "$(printf '%s; ' "${filling_not[@]}")"
fi
echo "pride filling all $rows rows loses its top row to the prompt's line feed in" \
  "$filling_ok of the $((filling_ok + ${#filling_not[@]})) exact ones"
