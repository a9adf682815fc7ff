#!/usr/bin/env bash
# The real window under Xvfb: contrast_adjust_gui.sh PATH/TO/contrast-adjust [SHOTS_DIR]
#
# 1. krx-phonesim over RFC 2217 on COM1: a double click on Start runs one adjustment
#    (the second click queued while the run blocked the window is discarded: the
#    phone's report counts one close of its port); the panel is grey with the amber
#    busy lamp while it works, dark green 0x008000 after it, with the unlit lamp
#    still showing.
# 2. The COM field stops at its end: its up arrow at COM10 stays at 10 (a wrap to
#    COM1 would run the virtual phone there); nothing behind COM10: the popup
#    "Can't Open Com Port" comes up over a grey panel, and the panel turns red
#    0xFF0000 once it is confirmed.
# 3. A first start as the menu makes it, with an empty XDG_CONFIG_HOME: the "First
#    Call" popup, then the port dialog, whose OK writes the port into the copied
#    template there.
# 4. The same first start, the dialog closed with the window's close button: the
#    program ends with 0 and the file keeps no port.
# 5. A phone that never answers (a pseudo terminal nobody serves) makes a long run:
#    the status line shows its steps while the run blocks (two screenshots of it
#    differ from the idle one and from each other), and a window laid over the
#    panel and taken away again leaves the panel painted grey again within the run.
# 6. Two long by-id names that differ only at their end: the dialog shows their ends
#    (shortened in the middle), so the right halves of their buttons differ.
# 7. Ten ports behind a server that does not answer: the probe ("Grey out
#    unavailable ports") has dimmed them all within 5 s, trying them side by side
#    (about a second; one after the other would take ten at least).
# 8. The phone's line goes away during the pings (its krx-phonesim ended, at ping 2
#    or whichever later one the screen shows first): the run asks it nothing more,
#    its popup comes at once, and the red panel's status line says "line gone"
#    first.
# 9. A port another program holds: after the popup the status line says why it did
#    not open; in the port dialog the probe greys it and its tooltip says why.
# 10. A run log that cannot be written: after the green run a popup says so, and the
#    status line of that run and of the next (which brings no popup) says "not
#    recorded".
# 11. A default.ini holding a NUL byte: the start-up's popup names the file's full
#    path and why, broken into lines that fit the screen; so is the popup of a
#    choice the dialog cannot save (the file size limit of the program is 0).
# 12. SIGTERM during a run: the phone is switched off, the port closed, the run-log
#    line written, exit 143; so with a popup of the run up, which is taken down; at
#    rest SIGHUP ends the program at once (129).
# Text is read from the screen with tesseract. With SHOTS_DIR, screenshots of the
# idle main panel, of the main panel during a run, of the port dialog and of the
# status lines of 8 to 10 and the popup of 11 are left there (main-panel.png,
# main-panel-run.png, port-dialog.png, main-panel-line-gone.png,
# main-panel-port-busy.png, main-panel-not-recorded.png, popup-unreadable-ini.png).
#
# Every wait is bounded; every process started here is ended by its pid on exit.
set -euo pipefail

app=$(realpath "$1")
shots=${2:-}
close_window=${KRX_X11_CLOSE:-$(dirname "$app")/x11-close}
title='^Contrast Adjust R7x V1\.00 \(KDF TR GA P L\)$'
work=$(mktemp -d)
pids=()

cover_pid=
cleanup() {
  local pid
  [[ -n $cover_pid ]] && kill "$cover_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/x11.sh"

# No window manager: keyboard focus follows the pointer, so the pointer goes over
# the popup before its Return.
confirm() { xdotool mousemove --window "$1" 20 20; xdotool key Return; }

# start_app DEVICE_OF_COM1 [COMPORT [ARGS...]]: a run of the program in a folder of
# its own ($app_dir), with default.ini naming COMPORT (empty: no file), in the
# environment of the array app_env as well, started by the command of the array
# app_wrap (none: itself).
app_env=()
app_wrap=()
start_app() {
  local device=$1 comport=${2-1}
  shift $(($# < 2 ? $# : 2))
  app_dir=$work/run${#pids[@]}
  mkdir -p "$app_dir"
  [[ -n $comport ]] && printf '[Mobile]\nComPort = %s\n' "$comport" >"$app_dir/default.ini"
  local env=(KRX_COM10=/nonexistent/tty "${app_env[@]}")
  [[ -n $device ]] && env+=(KRX_COM1="$device")
  (cd "$app_dir" && exec "${app_wrap[@]}" env "${env[@]}" "$app" "$@") >"$app_dir/out" 2>&1 &
  pids+=($!)
  app_pid=$!
}

# pseudo_terminal FILE [held]: a pseudo terminal that nobody serves, its path on the
# first line of FILE, until the script ends; "held": another program holds it open
# and locked, as a second station on the same port would.
pseudo_terminal() {
  python3 -c 'import fcntl, os, pty, sys, time
m, s = pty.openpty()
if sys.argv[1] == "held":
    fcntl.flock(os.open(os.ttyname(s), os.O_RDWR | os.O_NOCTTY), fcntl.LOCK_EX | fcntl.LOCK_NB)
print(os.ttyname(s), flush=True)
time.sleep(120)' "${2:-free}" >"$1" &
  pids+=($!)
  until_ok 5 test -s "$1" || fail "no pseudo terminal"
}

start_xvfb
pids+=("$xvfb_pid")

# --- 1. The virtual phone: grey and amber while it works, green after one run ---
serve_phone rfc2217 power=service
start_app "$phone_line"
win=$(find_window "$title") || fail "no window titled $title"
until_ok 5 background_is "$win" DCE4EC || fail "idle colour $(background "$win")"
[[ -n $shots ]] && import -window "$win" "$shots/main-panel.png"
click_start "$win" 2
until_ok 5 pixels_are "$win" "C0C0C0 FFB000" || fail "no grey panel with the amber lamp: $(pixels "$win")"
until_ok 15 background_is "$win" 008000 || fail "background not 008000 but $(background "$win")"
pixels_are "$win" "008000 707070" || fail "the unlit lamp does not show on green: $(pixels "$win")"
# A second run would take more than 1.25 s (its 1.0 s wait, and a switched-off phone
# to boot first) and close the port again.
sleep 3
background_is "$win" 008000 || fail "background changed after the run"
reported 'port closes: 1' || fail "a second run started: $(report_text)"
reported 'eefull 5007: 80 80' || fail "contrast record: $(report_text)"
echo "ok: grey and amber while it worked, dark green after one run; the queued second click was discarded"

if [[ -n $shots ]]; then
  click "$win" 95 173  # "Serial port..."
  dialog=$(find_window '^Serial port$') || fail "no port dialog"
  sleep 0.5
  import -window "$dialog" "$shots/port-dialog.png"
  click "$dialog" 250 387 || true  # Cancel
fi
stop_app

# --- 2. The COM field stops at 10; nothing behind COM10: grey, then red ---
start_app "sim:" 10
win=$(find_window "$title") || fail "no window titled $title"
click "$win" 102 42  # the up arrow of the COM field (20 36 90 28)
click_start "$win"
popup=$(find_window '^Error$') || fail "no Error popup: the up arrow went past COM10"
# The popup lies over the top of the panel, the lamp included.
background_is "$win" C0C0C0 || fail "panel not grey under the popup but $(background "$win")"
confirm "$popup"
until_ok 5 background_is "$win" FF0000 || fail "background not FF0000 but $(background "$win")"
pixels_are "$win" "FF0000 707070" || fail "lamp after the failed run: $(pixels "$win")"
echo "ok: the COM field stopped at 10; red after the popup was confirmed"
stop_app

# --- 3. First start from the menu: First Call, the dialog, the file written ---
# The port dialog's OK (20 370) and COM1's button (24 38).
config=$work/config
app_env=(XDG_CONFIG_HOME="$config")
start_app "sim:" "" --user-config
first=$(find_window '^First Call$') || fail "no First Call popup: $(cat "$app_dir/out")"
confirm "$first"
dialog=$(find_window '^Serial port$') || fail "no port dialog after the First Call popup"
click "$dialog" 40 51   # COM1
click "$dialog" 90 387  # OK
win=$(find_window "$title") || fail "no main panel after the dialog's OK"
grep -qx 'ComPort = 1' "$config/krx/default.ini" || fail "the dialog did not write the port: $(cat "$config/krx/default.ini")"
grep -qx '\[Devices\]' "$config/krx/default.ini" || fail "the template's Devices section is gone"
[[ ! -e $app_dir/default.ini ]] || fail "a default.ini in the working directory"
echo "ok: a first start showed First Call, then the dialog, whose OK wrote $config/krx/default.ini"
stop_app

# --- 4. The first call's dialog closed: the program ends, nothing written ---
rm -rf "$config"
start_app "sim:" "" --user-config
check_first_call_closed "$config/krx/default.ini" 10 5
app_env=()

# --- 5. A long run: its steps in the status line, painted again when uncovered ---
silent=$work/silent-tty
pseudo_terminal "$silent"
start_app "$(head -n 1 "$silent")"
win=$(find_window "$title") || fail "no window titled $title"
until_ok 5 background_is "$win" DCE4EC || fail "idle colour $(background "$win")"
crop "$win" "$status_line" "$work/status-idle.png"
click_start "$win"
check_run_followed "$win" "${shots:+$shots/main-panel-run.png}"
stop_app

# --- 6. Long by-id names show their ends ---
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port
app_env=(KRX_COM2="${by_id}1")
start_app "${by_id}0"
win=$(find_window "$title") || fail "no window titled $title"
click "$win" 95 173  # "Serial port..."
dialog=$(find_window '^Serial port$') || fail "no port dialog"
sleep 0.5
check_names_end "$dialog" "${shots:+$shots/port-dialog.png}"
app_env=()
stop_app

# --- 7. The probe of ten ports that do not answer: side by side ---
# A loopback server whose one-place accept queue is full: connects wait for nothing.
server=$work/silent-server
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
filler = socket.create_connection(s.getsockname())
print(s.getsockname()[1], flush=True)
time.sleep(120)' >"$server" &
pids+=($!)
until_ok 5 test -s "$server" || fail "no silent server"
device="rfc2217://127.0.0.1:$(head -n 1 "$server")"
for n in 2 3 4 5 6 7 8 9 10; do app_env+=(KRX_COM$n="$device"); done
start_app "$device"
win=$(find_window "$title") || fail "no window titled $title"
click "$win" 95 173
dialog=$(find_window '^Serial port$') || fail "no port dialog"
sleep 0.5
radios=296x270+24+38
button_text=200x16+70+326  # inside the probe button (20 318 300 32), clear of its focus frame
crop "$dialog" "$radios" "$work/radios-before.png"
crop "$dialog" "$button_text" "$work/button-before.png"
probed() {
  crop "$dialog" "$radios" "$work/radios-now.png" && crop "$dialog" "$button_text" "$work/button-now.png" &&
    ! same_image "$work/radios-before.png" "$work/radios-now.png" &&
    same_image "$work/button-before.png" "$work/button-now.png"
}
started=$(date +%s%N)
click "$dialog" 170 334
# About a second, and the screenshots of each poll; one port after the other, each
# waiting out its second, would take ten. (The probe's own time, without the window,
# is bounded by app_port_dialog_test.)
until_ok 5 probed || fail "the probe of ten unanswering ports did not end within 5 s"
elapsed=$((($(date +%s%N) - started) / 1000000))
echo "ok: the probe of ten unanswering ports ended after $elapsed ms"
app_env=()
stop_app

# --- 8. The line goes away at ping 2: the run ends at once and says why ---
serve_phone pty power=off  # a pseudo terminal has no DTR to wake the loader: silent
phone_pid=${pids[-1]}
start_app "$phone_line"
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win"
# Any ping after the first will do (a loaded machine reads the screen slowly): the
# run then has 18 pings at least to go, 22 s and more.
pinging() { [[ $(letters "$(ocr "$win" "$status_line")") =~ ping([2-9]|1[0-8])of20 ]]; }
until_ok 20 pinging || fail "the run did not reach ping 2: $(ocr "$win" "$status_line")"
kill "$phone_pid"
popup=$(find_window '^Error$' 3) || fail "no popup within 3 s of the line going away: $(ocr "$win" "$status_line")"
shows "$popup" "Can't Switch Mobile Into Service Mode" || fail "popup: $(ocr "$popup")"
confirm "$popup"
until_ok 5 background_is "$win" FF0000 || fail "background not FF0000 but $(background "$win")"
status_says "$win" "result: failure: line gone: COM1 ($phone_line) went away: the device was unplugged or its connection closed; Can't Switch Mobile Into Service Mode" ||
  fail "status line: $(ocr "$win" "$status_line")"
[[ -n $shots ]] && import -window "$win" "$shots/main-panel-line-gone.png"
echo "ok: the line gone at ping 2 ended the run at once; the status line says line gone first"
stop_app

# --- 9. A port another program holds: why, in the status line and the dialog ---
held=$work/held-tty
pseudo_terminal "$held" held
start_app "$(head -n 1 "$held")"
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win"
popup=$(find_window '^Error$') || fail "no popup for a port held by another program"
confirm "$popup"
until_ok 5 background_is "$win" FF0000 || fail "background not FF0000 but $(background "$win")"
status_says "$win" "result: failure: Can't Open Com Port: COM1 ($(head -n 1 "$held")) did not open: device is busy (held by another program)" ||
  fail "status line: $(ocr "$win" "$status_line")"
[[ -n $shots ]] && import -window "$win" "$shots/main-panel-port-busy.png"
click "$win" 95 173  # "Serial port..."
dialog=$(find_window '^Serial port$') || fail "no port dialog"
click "$dialog" 170 334  # Grey out unavailable ports
sleep 1.5
xdotool mousemove --window "$dialog" 60 51  # over COM1's greyed button
# The tooltip shows just below the pointer, far from the dialog's own text of reasons.
eval "$(xdotool getmouselocation --shell)"
tip_area=420x40+$((X - 10))+$((Y + 8))
until_ok 5 shows root "device is busy (held by another program)" "$tip_area" || fail "no tooltip on the greyed COM1: $(ocr root "$tip_area")"
echo "ok: a held port says why it did not open, in the status line and on its greyed button"
stop_app

# --- 10. A run log that cannot be written: a popup once, "not recorded" each time ---
serve_phone rfc2217 power=service
start_app "$phone_line" 1 --log missing/runs.log
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win"
popup=$(find_window '^Error$' 15) || fail "no popup for the run log that cannot be written"
shows "$popup" "Can't write the run log missing/runs.log: No such file or directory" || fail "popup: $(ocr "$popup")"
background_is "$win" 008000 || fail "the phone's outcome is not shown: $(background "$win")"
confirm "$popup"
until_ok 5 gone '^Error$' || fail "the popup stayed"
status_says "$win" "result: success; not recorded: can't write the run log missing/runs.log" ||
  fail "status line: $(ocr "$win" "$status_line")"
[[ -n $shots ]] && import -window "$win" "$shots/main-panel-not-recorded.png"
click_start "$win"
until_ok 15 reported 'port closes: 2' || fail "no second run: $(report_text)"
until_ok 5 background_is "$win" 008000 || fail "the second run did not end green"
sleep 1
[[ -z $(window_named '^Error$') ]] || fail "a second popup for the same log"
status_says "$win" "result: success; not recorded" || fail "status line: $(ocr "$win" "$status_line")"
echo "ok: the unwritable run log was told in a popup once and in each run's status line"
stop_app

# --- 11. Popups that name a long path: its reason, in lines that fit ---
deep=$work/a-folder-of-the-station/in-hall-2-by-the-window
mkdir -p "$deep"
printf '[Mobile]\nComPort = 3\0\n' >"$deep/default.ini"
popup_width() { local X Y WIDTH HEIGHT SCREEN WINDOW; eval "$(xdotool getwindowgeometry --shell "$1")"; echo "$WIDTH"; }
start_app "sim:" "" --ini "$deep/default.ini"
popup=$(find_window '^Error$') || fail "no popup for a default.ini that holds a NUL byte"
sleep 0.3
# (The scratch folder's random name is not read back: OCR takes a 0 for an O.)
shows "$popup" "Can't read ComPort in INI-File /tmp/" || fail "popup: $(ocr "$popup")"
shows "$popup" "/a-folder-of-the-station/in-hall-2-by-the-window/default.ini: File holds a NUL byte" ||
  fail "popup: $(ocr "$popup")"
(($(popup_width "$popup") <= 640)) || fail "the popup is $(popup_width "$popup") px wide"
[[ -n $shots ]] && import -window "$popup" "$shots/popup-unreadable-ini.png"
confirm "$popup"
await_exit 5 || fail "the program did not end after the popup"
[[ $app_rc == 0 ]] || fail "exit code $app_rc"
[[ -z $(window_named "$title") ]] || fail "the main panel was shown"
app_wrap=(bash -c 'trap "" XFSZ; ulimit -f 0; exec "$@"' -)  # no file may grow: the save fails
start_app "sim:" 3
app_wrap=()
win=$(find_window "$title") || fail "no window titled $title"
click "$win" 95 173  # "Serial port..."
dialog=$(find_window '^Serial port$') || fail "no port dialog"
click "$dialog" 40 51   # COM1
click "$dialog" 90 387  # OK
popup=$(find_window '^Error$') || fail "no popup for a choice that cannot be saved"
sleep 0.3
shows "$popup" "Chosen ComPort not saved in /tmp/" || fail "popup: $(ocr "$popup")"
shows "$popup" "/default.ini: File too large. COM1 is used until the program ends." || fail "popup: $(ocr "$popup")"
(($(popup_width "$popup") <= 640)) || fail "the popup is $(popup_width "$popup") px wide"
confirm "$popup"
echo "ok: the popups of an unreadable and an unsaved default.ini name the file and why, within 640 px"
stop_app

# --- 12. SIGTERM during a run ends it cleanly; at rest SIGHUP ends the program ---
serve_phone rfc2217 power=service
start_app "$phone_line" 1 --log runs.log
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win"
until_ok 5 working "$win" || fail "the run did not start"
kill -TERM "$app_pid"
await_exit 5 || fail "SIGTERM did not end the program"
[[ $app_rc == 143 ]] || fail "exit code $app_rc after SIGTERM"
until_ok 5 gone "$title" || fail "the main panel outlived its program"
until_ok 5 reported 'power: off' || fail "the phone was not switched off: $(report_text)"
reported 'port closes: 1' || fail "port: $(report_text)"
grep -q ' outcome=failure popups="Run interrupted" result=interrupted .* reason="Run interrupted"$' "$app_dir/runs.log" || fail "run log: $(cat "$app_dir/runs.log" 2>&1)"
# A popup of the run that waits for the operator is taken down: the phone of a type
# that takes no contrast is switched off all the same.
serve_phone rfc2217 power=service,ident=0x80
start_app "$phone_line" 1
win=$(find_window "$title") || fail "no window titled $title"
click_start "$win"
popup=$(find_window '^Error$' 15) || fail "no popup for the type that takes no contrast"
kill -TERM "$app_pid"
await_exit 5 || fail "SIGTERM with a popup up did not end the program"
[[ $app_rc == 143 ]] || fail "exit code $app_rc after SIGTERM"
until_ok 5 reported 'power: off' || fail "the phone was not switched off: $(report_text)"
until_ok 5 gone "$title" || fail "the main panel outlived its program"
start_app "sim:"
win=$(find_window "$title") || fail "no window titled $title"
kill -HUP "$app_pid"
await_exit 2 || fail "SIGHUP at rest did not end the program"
[[ $app_rc == 129 ]] || fail "exit code $app_rc after SIGHUP"
echo "ok: SIGTERM during a run, also with its popup up, switched the phone off, closed the port and wrote the log (143); SIGHUP at rest ended it (129)"
