# shellcheck shell=bash
# Sourced by the window tests: a virtual display of the test's own and waits on conditions.
#
#   start_virtual_display WxHxDEPTH   starts Xvfb on a display number the server picks itself
#                                     (no race with other tests or test runs on the machine),
#                                     exports DISPLAY, sets `xvfb_pid`; stop it with
#                                     stop_virtual_display (e.g. from the test's EXIT trap)
#   wait_until SECONDS COMMAND...     runs COMMAND until it succeeds; false once SECONDS have
#                                     passed. The bound is for a real hang, never a measure of
#                                     speed: give it minutes, not seconds.
#
# usage, in a test script:
#   source tests/product/display.sh
#   start_virtual_display 1280x800x24
#   trap stop_virtual_display EXIT     (or call it from the script's own cleanup)

wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

xvfb_pid=""
start_virtual_display() {
  local number_file
  number_file=$(mktemp)
  # Xvfb writes the number it took to the descriptor once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  if ! wait_until 120 test -s "$number_file" || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    rm -f "$number_file"
    echo "FAIL: the virtual display did not start" >&2
    return 1
  fi
  DISPLAY=":$(cat "$number_file")"
  export DISPLAY
  rm -f "$number_file"
}

stop_virtual_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
}
