#!/usr/bin/env bash
# The real window under Xvfb: contrast_adjust_gui.sh PATH/TO/contrast-adjust [SHOTS_DIR]
#
# 1. Virtual phone on COM1: a double click on Start runs one adjustment (the second
#    click queued while the run blocked the window is discarded), and the background
#    turns dark green 0x008000 on a screenshot.
# 2. COM1 on a device that does not exist: the popup "Can't Open Com Port" comes up
#    over a grey panel, and the panel turns red 0xFF0000 once it is confirmed.
# With SHOTS_DIR, screenshots of the idle main panel and of the port dialog are left
# there (main-panel.png, port-dialog.png).
#
# Every wait is bounded; every process started here is ended by its pid on exit.
set -euo pipefail

app=$(realpath "$1")
shots=${2:-}
title='^Contrast Adjust R7x V1\.00 \(KDF TR GA P L\)$'
work=$(mktemp -d)
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/x11.sh"

# The colour of the pixel at (x, y) of a window, as RRGGBB.
pixel() {
  import -window "$1" "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6
}
# (5, 200) is panel background below the buttons, clear of a popup over the top.
background_is() { [[ $(pixel "$1" 5 200) == "$2" ]]; }

click_start() {  # window, number of clicks
  xdotool mousemove --window "$1" 180 110
  xdotool click --repeat "$2" --delay 60 1
}

start_app() {  # device of COM1
  local dir=$work/run$((${#pids[@]}))
  mkdir -p "$dir"
  printf '[Mobile]\nComPort = 1\n' >"$dir/default.ini"
  (cd "$dir" && KRX_COM1=$1 exec "$app") >"$dir/out" 2>&1 &
  pids+=($!)
  app_pid=$!
}

stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}

start_xvfb
pids+=("$xvfb_pid")

# --- 1. The virtual phone: green, one run for a double click ---
report=$work/phone-report
start_app "sim:,eefull_block=5007:2,report=$report"
win=$(find_window "$title") || fail "no window titled $title"
if [[ -n $shots ]]; then
  until_ok 5 background_is "$win" DCE4EC || fail "idle colour"
  import -window "$win" "$shots/main-panel.png"
fi
idle=$(pixel "$win" 5 200)
[[ $idle != C0C0C0 ]] || fail "the idle panel shows the working grey"
click_start "$win" 2
until_ok 15 background_is "$win" 008000 || fail "background not 008000 but $(pixel "$win" 5 200)"
# A second run would take more than 1.25 s (its 1.0 s wait, and a switched-off phone
# to boot first) and close the port again.
sleep 3
[[ $(pixel "$win" 5 200) == 008000 ]] || fail "background changed after the run"
grep -qx 'port closes: 1' "$report" || fail "a second run started: $(cat "$report")"
grep -qx 'eefull 5007: 80 80' "$report" || fail "contrast record: $(cat "$report")"
echo "ok: dark green after one run; the queued second click was discarded"

if [[ -n $shots ]]; then
  xdotool mousemove --window "$win" 95 173 click 1  # "Serial port..."
  dialog=$(find_window '^Serial port$') || fail "no port dialog"
  sleep 0.5
  import -window "$dialog" "$shots/port-dialog.png"
  xdotool mousemove --window "$dialog" 250 387 click 1 || true  # Cancel
fi
stop_app

# --- 2. Nothing behind the port: grey under the popup, red once it is confirmed ---
start_app /nonexistent/tty
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win" 1
popup=$(find_window '^Error$') || fail "no Error popup"
under=$(pixel "$win" 5 200)
[[ $under == C0C0C0 ]] || fail "panel not grey under the popup but $under"
xdotool mousemove --window "$popup" 20 20
# No window manager: keyboard focus follows the pointer, now over the popup.
xdotool key Return
until_ok 5 background_is "$win" FF0000 || fail "background not FF0000 but $(pixel "$win" 5 200)"
echo "ok: red after the popup was confirmed"
stop_app
