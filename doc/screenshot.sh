#!/usr/bin/env bash
# Makes doc/flags.png: all five flags as xterm draws them, on a virtual X display.
# Needs the Debian packages xterm, xvfb, x11-apps and imagemagick, and a built termflag.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/xcapture.sh
source tests/xcapture.sh
exe=$(realpath "${1:-build/termflag}")
out=doc/flags.png
work=$(mktemp -d)
xterm_pid=""
cleanup() {  # the waits of the script inside the terminal end when $work goes
  if [ -n "$xterm_pid" ]; then kill "$xterm_pid" 2>/dev/null || true; fi
  xc_stop_server
  rm -rf "$work"
}
trap cleanup EXIT
XC_XVFB_FONTS='' xc_start_server 800x1200 "$work"

# 50 by 45 cells: each flag gets a whole number of rows a stripe, with one line for the prompt.
cat >"$work/inside.sh" <<EOF
$(printf '%q' "$exe") -h 12 -f pride -h 10 -f trans -f lesbian -h 6 -f dutch -f bi
printf '\$ '
: >$(printf '%q' "$work/stage-1")
while [ -d $(printf '%q' "$work") ]; do sleep 0.1; done
EOF
xterm -geometry 50x45 -fa Monospace -fs 9 -bg black -fg grey90 \
  +sb -b 0 -bw 0 -xrm 'XTerm*cursorBlink: false' -e bash "$work/inside.sh" &
xterm_pid=$!
xc_terminal_pid=$xterm_pid
xc_shoot "$work" 1 0.2
# Without the time chunks, the same picture gives the same bytes.
convert "xwd:$work/shot-1.xwd" -trim +repage -define png:exclude-chunks=date,time "$out"
echo "wrote $out"
