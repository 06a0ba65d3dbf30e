#!/usr/bin/env bash
# Makes doc/flags.png: all five flags as xterm draws them, on a virtual X display.
# Needs the Debian packages xterm, xvfb, x11-apps and imagemagick, and a built termflag.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/termflag}")
out=doc/flags.png
display=:$((RANDOM % 400 + 100))
work=$(mktemp -d)
Xvfb "$display" -screen 0 800x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

# 50 by 45 cells: each flag gets a whole number of rows a stripe, with one line for the prompt.
script="$exe -h 12 -f pride -h 10 -f trans -f lesbian -h 6 -f dutch -f bi; printf '$ '
touch $work/drawn; sleep 30"
DISPLAY=$display xterm -geometry 50x45 -fa Monospace -fs 9 -bg black -fg grey90 \
  +sb -b 0 -bw 0 -xrm 'XTerm*cursorBlink: false' -e sh -c "$script" &
for _ in $(seq 100); do [ -e "$work/drawn" ] && break; sleep 0.1; done
sleep 0.5
DISPLAY=$display xwd -root -silent | convert xwd:- -trim +repage "$out"
echo "wrote $out"
