#!/usr/bin/env bash
# The native Windows window under wine and Xvfb:
#   WINEPREFIX=... contrast_adjust_wine.sh PATH/TO/contrast-adjust.exe [SHOTS_DIR]
# WINEPREFIX names a prepared prefix whose wine server is not running; this script
# starts one on its own X display and ends it, with every helper, by pid.
#
# 1. A phone on COM1 (the Linux krx-phonesim on a pseudo terminal, COM21 of the
#    prefix): a double click on Start shows the working grey and the amber busy lamp
#    while the run blocks the window (forced redraws), then dark green 0x008000 after
#    one run (the queued second click is discarded: the phone's report counts one
#    close of its port), with the unlit lamp still showing.
# 2. The port dialog is modal: Start on the main panel does nothing while it is
#    open; after Cancel, Escape leaves the main panel open and Quit ends the
#    program with exit code 0.
# 3. COM1 on a device that does not exist: the popup "Can't Open Com Port" comes up
#    over a grey panel, and the panel turns red 0xFF0000 once it is confirmed; the
#    status line says why the port did not open (read with tesseract).
# 4. --port 3 --contrast 300 choose the port and the contrast of the window's run:
#    the phone on COM3 (another krx-phonesim, COM22 of the prefix; not the file's
#    COM1) stores 0x2C.
# 5. No port chosen yet: the "First Call" popup, then the dialog; its window's close
#    button ends the program with exit code 0, and the file keeps no port.
# 6. A phone that never answers (the virtual phone listening with odd parity) makes
#    a long run: the status line shows its steps while it blocks, and a window laid
#    over the panel and taken away leaves the panel painted grey again within it.
# 7. Two long by-id names that differ only at their end: the dialog shows their ends.
# With SHOTS_DIR, a screenshot of the idle main panel is left there
# (main-panel-windows.png).
set -euo pipefail

exe=$(realpath "$1")
shots=${2:-}
close_window=${KRX_X11_CLOSE:?names the x11-close helper of the Linux build}
: "${WINEPREFIX:?names the wine prefix}"
source "$(dirname "$0")/../../scripts/wine-env.sh"
source "$(dirname "$0")/x11.sh"
title='^Contrast Adjust R7x V1\.00 \(KDF TR GA P L\)$'
work=$(mktemp -d)
pids=()

cover_pid=
links=()
cleanup() {
  local pid
  [[ -n $cover_pid ]] && kill "$cover_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  end_wine
  rm -f "${links[@]}"
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # a timeout still ends what was started here

# A popup's OK: a click gives it the keyboard focus, then Return.
confirm() { click "$1" 20 20; xdotool key Return; }

# start_app DEVICE_OF_COM1 [COMPORT [ARGS...]]: the program in a folder of its own
# with default.ini naming COMPORT (1 unless given); COM3 is the device $com3.
com3='Z:\nonexistent\tty'
com2=$com3
start_app() {
  local dir=$work/run${#pids[@]} device=$1 comport=${2-1}
  shift $(($# < 2 ? $# : 2))
  mkdir -p "$dir"
  printf '[Mobile]\r\nComPort = %s\r\n' "$comport" >"$dir/default.ini"
  (cd "$dir" && KRX_COM1=$device KRX_COM2=$com2 KRX_COM3=$com3 exec wine "$exe" "$@") >"$dir/out" 2>&1 &
  pids+=($!)
  app_pid=$!
  app_dir=$dir
}

# serve_com N OPTIONS: krx-phonesim serving a phone with OPTIONS on a pseudo terminal
# that the prefix's device link makes COM N.
serve_com() {
  serve_phone pty "$2"
  ln -sfn "$phone_line" "$WINEPREFIX/dosdevices/com$1"
  links+=("$WINEPREFIX/dosdevices/com$1")
}

start_xvfb
wineserver -p </dev/null >/dev/null 2>&1

# --- 1. The virtual phone: grey and lamp while it works, green after one run ---
serve_com 21 power=service
start_app '\\.\COM21'
win=$(find_window "$title" 30) || fail "no window titled $title"
until_ok 5 background_is "$win" DCE4EC || fail "idle colour $(background "$win")"
[[ -n $shots ]] && import -window "$win" "$shots/main-panel-windows.png"
click_start "$win" 2
until_ok 5 working "$win" || fail "no grey panel with the lamp on during the run: $(pixels "$win")"
until_ok 15 background_is "$win" 008000 || fail "background not 008000 but $(background "$win")"
[[ $(pixels "$win") == "008000 707070" ]] || fail "the unlit lamp does not show on green: $(pixels "$win")"
# A second run would meet the switched-off phone (a pseudo terminal has no DTR to
# start it again): its failure would show, and it would close the port again.
sleep 3
background_is "$win" 008000 || fail "background changed after the run"
reported 'port closes: 1' || fail "a second run started: $(report_text)"
reported 'eefull 5007: 80 80' || fail "contrast record: $(report_text)"
echo "ok: grey and busy lamp while the run blocked, dark green after one run"

# --- 2. The modal port dialog, Escape, Quit ---
click "$win" 95 173  # "Serial port..."
dialog=$(find_window '^Serial port$') || fail "no port dialog"
click "$win" 25 110  # the left edge of Start, beside the dialog: no input below it
sleep 2
reported 'port closes: 1' || fail "Start ran under the dialog: $(report_text)"
click "$dialog" 250 387  # Cancel
until_ok 5 gone '^Serial port$' || fail "the dialog stayed after Cancel"
click "$win" 5 200  # no window manager: keyboard focus follows the pointer and a click
xdotool key Escape
sleep 1
[[ -n $(window_named "$title") ]] || fail "Escape closed the main panel"
click "$win" 425 173  # Quit
await_exit 10 || fail "Quit did not end the program"
[[ $app_rc == 0 ]] || fail "exit code $app_rc after Quit: $(cat "$app_dir/out")"
echo "ok: the dialog kept the main panel from input; Escape kept it open; Quit ended with 0"

# --- 3. Nothing behind the port: grey under the popup, red once it is confirmed ---
start_app 'Z:\nonexistent\tty'
win=$(find_window "$title" 30) || fail "no window titled $title"
click_start "$win"
popup=$(find_window '^Error$') || fail "no Error popup"
under=$(background "$win")
[[ $under == C0C0C0 ]] || fail "panel not grey under the popup but $under"
confirm "$popup"
until_ok 5 background_is "$win" FF0000 || fail "background not FF0000 but $(background "$win")"
# The two ends of the line: OCR of wine's font takes the M of "COM1" for "FT" now and then.
seen=$(letters "$(ocr "$win" "$status_line")")
[[ $seen == *"$(letters "result: failure: Can't Open Com Port: CO")"* &&
  $seen == *"$(letters "did not open: no such device")"* ]] || fail "status line: $(ocr "$win" "$status_line")"
echo "ok: red after the popup was confirmed; the status line says why"
stop_app

# --- 4. --port and --contrast set the window's fields ---
serve_com 22 power=service
com3='\\.\COM22'
start_app 'Z:\nonexistent\tty' 1 --port 3 --contrast=300
win=$(find_window "$title" 30) || fail "no window titled $title"
click_start "$win"
until_ok 15 background_is "$win" 008000 || fail "background not 008000 but $(background "$win"): not COM3?"
until_ok 5 reported 'eefull 5007: 2C 2C' || fail "contrast record: $(report_text)"
echo "ok: --port 3 --contrast=300 ran COM3 with contrast 0x2C"
com3='Z:\nonexistent\tty'
stop_app

# --- 5. The first call's dialog closed: the program ends, nothing written ---
start_app "sim:" 0
check_first_call_closed "$app_dir/default.ini" 30 10

# --- 6. A long run: its steps in the status line, painted again when uncovered ---
start_app "sim:,parity=odd"
win=$(find_window "$title" 30) || fail "no window titled $title"
until_ok 5 background_is "$win" DCE4EC || fail "idle colour $(background "$win")"
crop "$win" "$status_line" "$work/status-idle.png"
click_start "$win"
check_run_followed "$win" "${shots:+$shots/main-panel-windows-run.png}"
stop_app

# --- 7. Long by-id names show their ends ---
by_id='/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port'
com2="${by_id}1"
start_app "${by_id}0"
win=$(find_window "$title" 30) || fail "no window titled $title"
click "$win" 95 173  # "Serial port..."
dialog=$(find_window '^Serial port$') || fail "no port dialog"
sleep 1
check_names_end "$dialog" "${shots:+$shots/port-dialog-windows.png}"
stop_app
