# Sourced by the window tests: an Xvfb display of their own, bounded polling, and
# windows found by title. The caller sets $work, a scratch folder.

fail() { echo "FAIL: $*" >&2; exit 1; }

# until_ok SECONDS CMD...: polls CMD every 0.1 s for at most SECONDS.
until_ok() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a free display: sets DISPLAY and xvfb_pid.
start_xvfb() {
  local fifo=$work/displayfd n
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -bs 3>"$fifo" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  read -r -t 10 n <"$fifo" || fail "Xvfb gave no display number"
  export DISPLAY=:$n
}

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
