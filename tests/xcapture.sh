#!/usr/bin/env bash
# Shared by doc/terminals.sh, doc/screenshot.sh and tests/xterm_test.sh (source it from bash):
# a private virtual X display, screenshots of it, and a per-pixel check of a terminal screen.
# Needs the Debian packages xvfb, x11-apps (xwd) and imagemagick (convert).
#
# A terminal under test runs the script that xc_inside_script writes. That script hides the
# cursor, then shows a blank screen, then a screen with only its two corner cells in reverse
# video, then one screen per termflag command line followed by a prompt, and waits for a go-ahead
# file before each next screen. The difference between the first two screenshots gives the
# character grid (where it is, how big a cell is) and the default background, whatever the font,
# padding, menu bar or colours of the terminal; the other screenshots are checked cell by cell.
# shellcheck disable=SC2034,SC2054  # the colour tables below are for the scripts, r,g,b a word
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "tests/xcapture.sh is sourced by doc/terminals.sh, doc/screenshot.sh and tests/xterm_test.sh;" \
    "run one of those" >&2
  exit 2
fi

# Starts Xvfb on a display number that the server itself picks, so parallel runs never clash,
# and exports DISPLAY. xc_stop_server stops that server and no other. Xvfb makes its socket's
# directory, /tmp/.X11-unix, whatever TMPDIR says: one it made is removed again once empty.
xc_start_server() {
  local size=${1:-1024x768} work=$2 i
  xc_xvfb_pid=
  xc_made_socket_dir=0
  [ -e /tmp/.X11-unix ] || xc_made_socket_dir=1
  # By default only the server's built-in fonts (6x13 "fixed"), so that a test draws the same
  # with or without xfonts-base; XC_XVFB_FONTS= (empty) keeps the usual font path.
  # shellcheck disable=SC2086  # the font options are words
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset +extension GLX \
    ${XC_XVFB_FONTS--fp built-ins} 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xc_xvfb_pid=$!
  for ((i = 0; i < 300; i++)); do
    if grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
      DISPLAY=":$(cat "$work/display")"
      export DISPLAY
      return 0
    fi
    kill -0 "$xc_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  return 1
}

xc_stop_server() {
  if [ -n "${xc_xvfb_pid:-}" ]; then
    kill "$xc_xvfb_pid" 2>/dev/null || true
    wait "$xc_xvfb_pid" 2>/dev/null || true
    xc_xvfb_pid=
  fi
  if [ "${xc_made_socket_dir:-0}" = 1 ]; then rmdir /tmp/.X11-unix 2>/dev/null || true; fi
  xc_made_socket_dir=0
}

# xc_inside_script FILE WORK ROWS COLUMNS PROMPT TERMFLAG [ARGS-LINE...]
# Writes the script to run inside the terminal: one screen per ARGS-LINE (termflag's arguments,
# shell-quoted, as one word), each followed by PROMPT. Marker files in WORK say how far it got:
# stage-1 (blank), stage-2 (corners), stage-3 and on (one for each command line). The last
# screen stays until WORK/quit appears or WORK is removed.
xc_inside_script() {
  local file=$1 work=$2 rows=$3 columns=$4 prompt=$5 exe=$6
  shift 6
  local stage=3 args
  # shellcheck disable=SC2016,SC2028  # shell code for the terminal's shell, written as it is
  {
    echo "w=$(printf '%q' "$work")"
    # Each wait ends, and so does the script, when WORK is removed or WORK/quit appears: a
    # terminal that outlives its killer (or forgets to hang up its child) leaves nothing behind.
    echo 'gone() { [ ! -d "$w" ] || [ -e "$w/quit" ]; }'
    echo 'next() { : >"$w/stage-$1"; until [ -e "$w/go-$1" ]; do gone && exit; sleep 0.02; done; }'
    echo "printf '\\033[?25l\\033[H\\033[2J'; next 1"
    echo "printf '\\033[7m \\033[${rows};${columns}H \\033[0m\\033[H'; next 2"
    for args in "$@"; do
      echo "printf '\\033[H\\033[2J'; $(printf '%q' "$exe") $args"
      echo "printf '%s' $(printf '%q' "$prompt"); next $stage"
      stage=$((stage + 1))
    done
    echo 'until gone; do sleep 0.1; done'
  } >"$file"
}

# xc_shoot WORK STAGE [SETTLE-SECONDS]: waits until the terminal reached STAGE, then takes
# screenshots until SETTLE-SECONDS pass with nothing changing on the screen (and, after the first
# stage, until the screen differs from the previous stage's), leaves it in WORK/shot-STAGE.xwd and
# lets the terminal go on. Gives up after XC_TIMEOUT seconds (default 60), or as soon as the
# process xc_terminal_pid (if set) has gone.
xc_shoot() {
  local work=$1 stage=$2 settle=${3:-0.2}
  local deadline=$((SECONDS + ${XC_TIMEOUT:-60})) previous="" last="" sum same=0
  while [ ! -e "$work/stage-$stage" ]; do
    if [ -n "${xc_terminal_pid:-}" ] && ! kill -0 "$xc_terminal_pid" 2>/dev/null; then
      echo "the terminal exited before stage $stage" >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "the terminal never reached stage $stage" >&2
      return 1
    fi
    sleep 0.02
  done
  if ((stage > 1)); then
    previous=$(md5sum <"$work/shot-$((stage - 1)).xwd")
  fi
  while :; do
    xwd -root -silent >"$work/shot-$stage.xwd"
    sum=$(md5sum <"$work/shot-$stage.xwd")
    if [ "$sum" = "$last" ] && [ "$sum" != "$previous" ]; then
      same=$((same + 1))
      ((same >= 2)) && break
    else
      same=0
    fi
    last=$sum
    if ((SECONDS >= deadline)); then
      echo "the screen never settled at stage $stage" >&2
      return 1
    fi
    sleep "$settle"
  done
  : >"$work/go-$stage"
}

# xc_grid WORK ROWS COLUMNS: from the first two screenshots, prints "X Y CELL-WIDTH CELL-HEIGHT
# BACKGROUND", the grid's top left pixel, a cell's size and the default background as r,g,b.
xc_grid() {
  local work=$1 rows=$2 columns=$3 box w h x y
  # The changed pixels are the two corner cells; a black border keeps -trim from taking a
  # changed pixel at the screen's edge for the background.
  box=$(convert "xwd:$work/shot-1.xwd" "xwd:$work/shot-2.xwd" -compose difference -composite \
    -threshold 0 -bordercolor black -border 1 -format '%@' info:)
  if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
    echo "no grid found (the corner cells did not change the screen)" >&2
    return 1
  fi
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=$((BASH_REMATCH[3] - 1)) y=$((BASH_REMATCH[4] - 1))
  if ((w % columns || h % rows)); then
    echo "the grid of ${w}x${h} pixels is not $columns by $rows whole cells" >&2
    return 1
  fi
  echo "$x $y $((w / columns)) $((h / rows)) $(xc_pixel "$work/shot-1.xwd" "$x" "$y")"
}

# xc_pixel FILE X Y: the colour of one pixel as r,g,b.
xc_pixel() {
  convert "xwd:$1" -crop "1x1+$2+$3" +repage -depth 8 -compress none ppm:- |
    awk '!/^#/ { for (i = 1; i <= NF; i++) v[n++] = $i }
         END { print v[n - 3] "," v[n - 2] "," v[n - 1] }'
}

# xc_check FILE GRID LAYOUT: checks a screenshot cell by cell. GRID is xc_grid's output with
# the columns and rows appended; LAYOUT has one word per screen row from the top:
#   b:R,G,B  a background-mode stripe row: every pixel, the last column's too, is R,G,B
#   f:R,G,B  a foreground-mode stripe row: the glyphs' colour is R,G,B, and every cell has a
#            pixel of it. Anti-aliasing blends a glyph's colour with the background, so the
#            glyphs' colour is the row's pixel that lies farthest from the background.
#   p:N      the prompt's row: past its first N cells every pixel is the default background, and
#            in those N (the prompt's text) it is still the most frequent colour of each cell
#   -        not checked
# Prints one line per checked row: "ROW KIND EXPECTED RESULT [SEEN] [DETAIL]", where RESULT is
# ok, blank (default-coloured: nothing drawn), other (a different colour, SEEN) or broken (the
# expected colour, but not everywhere it should be).
xc_check() {
  local file=$1 grid=$2 layout=$3 x y cw ch bg columns rows
  read -r x y cw ch bg columns rows <<<"$grid"
  convert "xwd:$file" -crop "$((cw * columns))x$((ch * rows))+$x+$y" +repage -depth 8 \
    -compress none ppm:- |
    awk -v cw="$cw" -v ch="$ch" -v bg="$bg" -v columns="$columns" -v layout="$layout" '
      # A plain PPM: "P3", width, height, maximum, then r g b for each pixel, row by row.
      /^#/ { next }
      {
        for (i = 1; i <= NF; i++) {
          if (header < 4) { header++; if (header == 2) width = $i; continue }
          c[k++] = $i
          if (k == 3) { px[n++] = c[0] "," c[1] "," c[2]; k = 0 }
        }
      }
      function at(col, line) { return px[line * width + col] }
      function distance(a, b,   x, y) {
        split(a, x, ","); split(b, y, ",")
        return (x[1] - y[1]) ^ 2 + (x[2] - y[2]) ^ 2 + (x[3] - y[3]) ^ 2
      }
      END {
        count = split(layout, kinds, " ")
        for (r = 1; r <= count; r++) {
          kind = substr(kinds[r], 1, 1); want = substr(kinds[r], 3)
          if (kind == "-") continue
          top = (r - 1) * ch
          delete freq; delete cellhit; delete cellbad; delete textfreq
          bad = 0; glyphs = 0; far_count = 0; far_colour = ""
          if (kind != "p" && want == bg) {
            print r, kind, want, "unusable (the default background)"
            continue
          }
          for (line = top; line < top + ch; line++)
            for (col = 0; col < width; col++) {
              p = at(col, line); cell = int(col / cw) + 1
              if (kind == "b") {
                freq[p]++
                if (p != want && !(cell in cellbad)) { cellbad[cell] = 1; bad++ }
              } else if (kind == "f") {
                if (p != bg) {
                  glyphs++
                  if (!(p in far)) far[p] = distance(p, bg)
                  if (far[p] > far_count) { far_count = far[p]; far_colour = p }
                }
                if (p == want) cellhit[cell] = 1
              } else if (kind == "p") {
                if (p != bg) freq[p]++
                if (cell > want + 0 && p != bg && !(cell in cellbad)) { cellbad[cell] = 1; bad++ }
                if (cell <= want + 0) textfreq[cell, p]++
              }
            }
          top_colour = ""; top_count = 0
          for (p in freq) if (freq[p] > top_count) { top_count = freq[p]; top_colour = p }
          if (kind == "b") {
            if (bad == 0) result = "ok"
            else if (top_colour == bg) result = "blank"
            else if (top_colour != want) result = "other " top_colour
            else result = "broken"
          } else if (kind == "f") {
            for (cell = 1; cell <= columns; cell++)
              if (!(cell in cellhit)) { bad++; cellbad[cell] = 1 }
            if (glyphs == 0) result = "blank"
            else if (far_colour != want) result = "other " far_colour
            else if (bad > 0) result = "broken"
            else result = "ok"
          } else {
            # A text cell whose most frequent colour is not the background is coloured.
            for (key in textfreq) {
              split(key, part, SUBSEP); cell = part[1]
              if (textfreq[key] > textfreq[cell, bg] + 0 && !(cell in cellbad)) {
                cellbad[cell] = 1; bad++
              }
            }
            result = bad == 0 ? "ok" : "other " top_colour
          }
          if (result == "broken" || (kind == "p" && bad > 0)) {
            detail = "cells"
            for (cell = 1; cell <= columns; cell++) if (cell in cellbad) detail = detail " " cell
            result = result " " detail
          }
          print r, kind, (kind == "p" ? "-" : want), result
        }
      }'
}

# xc_layout ROWS-PER-STRIPE MODE COLOURS...: the layout words for one flag.
xc_layout() {
  local rows=$1 mode=$2 colour i
  shift 2
  for colour in "$@"; do
    for ((i = 0; i < rows; i++)); do printf '%s:%s ' "$mode" "$colour"; done
  done
}

# The catalogue's colours, stripe by stripe from the top, for the scripts that source this.
xc_pride=(255,30,38 255,141,0 255,238,0 2,129,33 0,76,255 119,0,136)
xc_trans=(91,206,250 245,169,184 255,255,255 245,169,184 91,206,250)
xc_lesbian=(212,44,0 253,152,85 255,255,255 209,97,162 162,1,97)
xc_dutch=(220,16,46 255,255,255 0,61,165)
xc_bi=(214,2,112 155,79,150 0,56,168)
