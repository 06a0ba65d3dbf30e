#!/usr/bin/env bash
# What a person sees, to the pixel: termflag runs in a real xterm of 40 by 14 cells on a private
# virtual X display, a prompt follows each flag, and screenshots are checked against the
# catalogue's colours: every pixel of a band row (the last column's too), the glyphs of a '#'
# row, no default-coloured row inside a flag, and the prompt's row on the default background.
# On a failure the screenshot is left as xterm_test-CASE.png in the working directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
source "$here/lib.sh"
exe=${1:?usage: xterm_test.sh path/to/termflag}
need xterm Xvfb xwd
convert -version 2>/dev/null | grep -q ImageMagick || skip_all "ImageMagick is not installed"
# shellcheck source=tests/xcapture.sh
source "$here/xcapture.sh"

columns=40 rows=14
xc_terminal_pid=""
# shellcheck disable=SC2317  # run at the end
end_terminal() {
  if [ -n "$xc_terminal_pid" ]; then
    kill "$xc_terminal_pid" 2>/dev/null || true
    wait "$xc_terminal_pid" 2>/dev/null || true
  fi
}
make_work
on_exit xc_stop_server
on_exit end_terminal
xc_start_server 640x480 "$work"

# name | termflag's arguments | the screen rows expected, from the top (a line break and the
# indentation after it only keep the table readable)
cases=(
  "trans in bands, then dutch: 13 rows and the prompt fill the window
    |-h 10 -f trans -h 3 -f dutch
    |$(xc_layout 2 b "${xc_trans[@]}")$(xc_layout 1 b "${xc_dutch[@]}")p:8"
  "bi in '#', then dutch in bands; leftover rows are not drawn
    |-h 9 -c '#' -f bi -c ' ' -h 4 -f dutch
    |$(xc_layout 3 f "${xc_bi[@]}")$(xc_layout 1 b "${xc_dutch[@]}")p:8 -"
  "pride in bands|-h 12 -f pride|$(xc_layout 2 b "${xc_pride[@]}")p:8 -"
  "lesbian in '@'|-h 10 -c @ -f lesbian|$(xc_layout 2 f "${xc_lesbian[@]}")p:8 - - -"
)
cases=("${cases[@]//$'\n'    /}")
arguments=()
for case in "${cases[@]}"; do
  IFS='|' read -r _ args _ <<<"$case"
  arguments+=("$args")
done

xc_inside_script "$work/inside.sh" "$work" "$rows" "$columns" 'PROMPT$ ' "$exe" "${arguments[@]}"
# The server's built-in 6x13 font, no scroll bar, white on black: black is in no flag.
HOME=$work xterm -geometry "${columns}x${rows}+0+0" -fn fixed +sb -bg black -fg white \
  -xrm '*cursorBlink: false' -e bash "$work/inside.sh" >"$work/xterm.log" 2>&1 &
xc_terminal_pid=$!

for ((stage = 1; stage <= ${#cases[@]} + 2; stage++)); do
  if ! xc_shoot "$work" "$stage" 0.1; then
    cat "$work/xterm.log"
    exit 1
  fi
done
grid="$(xc_grid "$work" "$rows" "$columns") $columns $rows"
echo "grid: $grid (left, top, cell width, cell height, background, columns, rows)"
for ((i = 0; i < ${#cases[@]}; i++)); do
  IFS='|' read -r name _ layout <<<"${cases[i]}"
  result=$(xc_check "$work/shot-$((i + 3)).xwd" "$grid" "$layout")
  if awk '$4 != "ok" { bad++ } END { exit bad > 0 }' <<<"$result"; then
    echo "ok   $name"
  else
    fail "$name"
    echo "     (screen row, kind, colour expected, result)"
    awk '$4 != "ok"' <<<"$result" | head -20 | sed 's/^/     /'
    picture="xterm_test-$((i + 1)).png"
    convert "xwd:$work/shot-$((i + 3)).xwd" "$picture" && echo "     screenshot: $PWD/$picture"
  fi
done
finish "terminal pixels"
