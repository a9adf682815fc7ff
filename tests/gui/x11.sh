# Sourced by the window tests: an Xvfb display of their own, bounded polling,
# windows found by title, the main panel's pixels, the end of the program under
# test, and the checks both window tests make. The caller sets $work, a scratch
# folder.

# A failure says what the program under test printed ($app_dir/out), if anything.
fail() {
  echo "FAIL: $*" >&2
  [[ -n ${app_dir:-} && -s $app_dir/out ]] && sed 's/^/  program: /' "$app_dir/out" >&2
  [[ -s $work/xvfb.log ]] && sed "s/^/  xvfb: /" "$work/xvfb.log" >&2
  exit 1
}

# until_ok SECONDS CMD...: polls CMD every 0.1 s for at most SECONDS of the clock,
# however long each try takes (reading the screen takes a while on a loaded machine).
until_ok() {
  local end=$(($(date +%s%N) + $1 * 1000000000))
  shift
  while :; do
    if "$@"; then return 0; fi
    (($(date +%s%N) < end)) || return 1
    sleep 0.1
  done
}

# serve_phone pty|rfc2217 OPTIONS: the Linux krx-phonesim ($KRX_PHONESIM) serving a
# phone with OPTIONS on a pseudo terminal or over RFC 2217 on the loopback address,
# until the script ends. Sets phone_line (the terminal's path, or the rfc2217://
# device name) and phone_report, the file in which it writes what the phone holds
# each time the client's port closes.
serve_phone() {
  local mode=$1 options=$2 out
  out=$work/phone-${#pids[@]}.out
  phone_report=$work/phone-${#pids[@]}.report
  if [[ $mode == pty ]]; then
    "${KRX_PHONESIM:?names krx-phonesim}" --pty --phone "$options" --report "$phone_report" \
      </dev/null >"$out" 2>&1 &
  else
    "${KRX_PHONESIM:?names krx-phonesim}" --rfc2217 0 --phone "$options" --report "$phone_report" \
      </dev/null >"$out" 2>&1 &
  fi
  pids+=($!)
  until_ok 5 test -s "$out" || fail "krx-phonesim did not start: $(cat "$out")"
  phone_line=$(head -n 1 "$out")
  [[ $mode == pty ]] || phone_line=rfc2217://127.0.0.1:$phone_line
}
# reported LINE: the phone's report holds LINE (a line of its own, without CR).
reported() { tr -d '\r' <"$phone_report" 2>/dev/null | grep -qx "$1"; }
report_text() { cat "$phone_report" 2>/dev/null; }

# Starts Xvfb on a display of its own: sets DISPLAY and xvfb_pid. The number is
# drawn from a high range and the server's lock decides who has it (a server that
# loses exits, and another number is drawn). Not -displayfd: a server started so
# tries the numbers from 0 up and removes each one's socket before it finds the
# number locked, so a test already running on a low number would lose its socket
# to another test starting at the same moment, and its program could not connect.
start_xvfb() {
  local n tries i
  for ((tries = 0; tries < 20; tries++)); do
    n=$((200 + RANDOM % 3800))
    [[ -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp -bs 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for ((i = 0; i < 100; i++)); do
      kill -0 "$xvfb_pid" 2>/dev/null || break  # the number was taken meanwhile
      if DISPLAY=:$n xdotool getmouselocation >/dev/null 2>&1; then
        export DISPLAY=:$n
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# crop WINDOW GEOMETRY FILE: a part (WxH+X+Y) of a screenshot of the window.
crop() { import -window "$1" "$work/crop-src.png" 2>/dev/null && convert "$work/crop-src.png" -crop "$2" +repage "$3"; }
same_image() { [[ $(compare -metric AE "$1" "$2" null: 2>&1) == 0 ]]; }

# cover_window WINDOW: lays a window of another program over it for half a second,
# then takes it away again (sets cover_pid while it is up).
cover_window() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  display -geometry "+$X+$Y" -size "$((WIDTH + 40))x$((HEIGHT + 40))" xc:blue >/dev/null 2>&1 &
  cover_pid=$!
  find_window 'ImageMagick' 5 >/dev/null || fail "no covering window"
  sleep 0.5
  kill "$cover_pid"
  wait "$cover_pid" 2>/dev/null || true
  cover_pid=
}

# ocr WINDOW [GEOMETRY]: the text of the window (or of a part of it, WxH+X+Y) as
# tesseract reads it from a screenshot, enlarged and made black on white whatever
# the panel's colour; its lines joined by blanks. tesseract on one thread: its
# OpenMP threads spin for each other, and on a loaded machine one read then takes
# ten seconds and more instead of a fraction of one.
ocr() {
  import -window "$1" "$work/ocr-src.png" 2>/dev/null || return 1
  convert "$work/ocr-src.png" ${2:+-crop "$2" +repage} -resize 400% -colorspace HSB -channel B \
    -separate +channel -auto-level -threshold 65% "$work/ocr.png" 2>/dev/null || return 1
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" stdout --psm 6 2>/dev/null | tr -s '\n' ' '
}
# Letters and digits only, in lower case: what OCR reads of a text for sure.
letters() { tr -cd '[:alnum:]' <<<"$1" | tr '[:upper:]' '[:lower:]'; }
# shows WINDOW TEXT [GEOMETRY]: the window (or the part) shows TEXT, as far as its
# letters and digits go.
shows() { [[ $(letters "$(ocr "$1" "${3:-}")") == *"$(letters "$2")"* ]]; }
# status_says WINDOW TEXT: the main panel's status line shows TEXT.
status_says() { shows "$1" "$2" "$status_line"; }

gone() { [[ -z $(window_named "$1") ]]; }

# The id of the one visible window whose title matches, or nothing.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# find_window TITLE [SECONDS]: the window's id once it is shown (10 s at most by default).
find_window() {
  local id="" i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    id=$(window_named "$1")
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# The main panel and the program under test, for both window tests. They use the
# script's $title, and $app_pid of the program it started last.
#
# Pixels as RRGGBB: the panel's background at (5, 200), below the buttons and clear
# of a popup over the top, and the busy lamp at (272, 50).
pixels() {
  import -window "$1" "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -format "%[hex:p{5,200}] %[hex:p{272,50}]" info: 2>/dev/null
}
background() { local p; p=$(pixels "$1") && echo "${p%% *}"; }
background_is() { [[ $(background "$1") == "$2" ]]; }
pixels_are() { [[ $(pixels "$1") == "$2" ]]; }
working() { pixels_are "$1" "C0C0C0 FFB000"; }

click() { xdotool mousemove --window "$1" "$2" "$3" click --repeat "${4:-1}" --delay 60 1; }
click_start() { click "$1" 180 110 "${2:-1}"; }

app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# Sets app_rc to the program's exit code once it has ended by itself within SECONDS.
await_exit() {
  until_ok "$1" app_ended || return 1
  app_rc=0
  wait "$app_pid" 2>/dev/null || app_rc=$?
}

# Ends the program and waits until the X server has taken its windows away, so
# that the next program's window is not mistaken for one of them.
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  until_ok 10 gone "$title" || fail "the main panel outlived its program"
}

# Checks shared by the window tests (here and under wine). They use the script's
# $close_window (the x11-close helper) and its confirm, which confirms a popup.
#
# check_run_followed WINDOW [SHOT]: in a long run that has just started (the idle
# status line already in $work/status-idle.png), the status line (20 206 480 90)
# shows a step and then another while the run blocks, and the panel, covered by
# another window and uncovered, is painted grey again within the run. SHOT: a
# screenshot of the panel during the run.
status_line=480x90+20+206
check_run_followed() {
  until_ok 5 working "$1" || fail "the run did not start"
  status_differs() {  # FILE: the status line now, in $work/status-now.png, differs from FILE
    crop "$win_followed" "$status_line" "$work/status-now.png" && ! same_image "$1" "$work/status-now.png"
  }
  win_followed=$1
  until_ok 5 status_differs "$work/status-idle.png" || fail "the status line shows no step during the run"
  cp "$work/status-now.png" "$work/status-1.png"
  [[ -n ${2:-} ]] && import -window "$1" "$2"
  # A step of the ping phase lasts at most 1.25 s; the bootstrap's a little longer.
  until_ok 8 status_differs "$work/status-1.png" || fail "the status line did not follow the run"
  cover_window "$1"
  until_ok 5 gone 'ImageMagick' || fail "the covering window stayed"
  until_ok 2 background_is "$1" C0C0C0 || fail "the uncovered panel was not painted again"
  working "$1" || fail "the run ended before the check"
  echo "ok: the status line followed the blocked run; the uncovered panel was painted again during it"
}

# check_names_end DIALOG [SHOT]: COM1 and COM2 name devices that differ only at
# their end; the right halves of their buttons (24 38 296 26, 24 65 296 26) differ.
check_names_end() {
  crop "$1" 150x22+170+40 "$work/com1-end.png"
  crop "$1" 150x22+170+67 "$work/com2-end.png"
  ! same_image "$work/com1-end.png" "$work/com2-end.png" || fail "the names' ends are not shown"
  [[ -n ${2:-} ]] && import -window "$1" "$2"
  echo "ok: two long by-id names show their ends"
}

# check_first_call_closed FILE POPUP_SECONDS EXIT_SECONDS: the program has just
# started with no port chosen in FILE. The "First Call" popup (found within
# POPUP_SECONDS) is confirmed with the script's confirm, COM1 is clicked in the port
# dialog and the dialog's close button pressed: the program ends with 0 within
# EXIT_SECONDS, no main panel was shown, and FILE still has no port.
check_first_call_closed() {
  local first dialog
  first=$(find_window '^First Call$' "$2") || fail "no First Call popup"
  confirm "$first"
  dialog=$(find_window '^Serial port$') || fail "no port dialog after the First Call popup"
  click "$dialog" 40 51  # COM1, not stored: the dialog is closed, not confirmed
  "$close_window" "$dialog"
  await_exit "$3" || fail "closing the first call's dialog did not end the program"
  [[ $app_rc == 0 ]] || fail "exit code $app_rc after closing the dialog: $(cat "$app_dir/out")"
  [[ -z $(window_named "$title") ]] || fail "the main panel was shown"
  tr -d '\r' <"$1" | grep -qx 'ComPort = 0' || fail "the file was written: $(cat "$1")"
  echo "ok: closing the first call's dialog ended the program with 0 and wrote nothing"
}
