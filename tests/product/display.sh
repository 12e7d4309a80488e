# shellcheck shell=bash
# Sourced by the window tests: a virtual display of the test's own and waits on conditions.
#
#   start_virtual_display WxHxDEPTH   starts Xvfb on a display number the server picks itself
#                                     (no race with other tests or test runs on the machine),
#                                     returns once it answers there (a server that does not is
#                                     reported, with its own output, and replaced, twice at
#                                     most), exports DISPLAY, sets `xvfb_pid`; stop it with
#                                     stop_virtual_display (e.g. from the test's EXIT trap)
#   window_manager_running            a window manager has announced itself on the display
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

# (xprop answers "not found" with success, so its output decides.)
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

xvfb_pid=""
xvfb_log=""
start_virtual_display() {
  local attempt
  for attempt in 1 2 3; do
    start_display_once "$1" && return 0
    echo "note: virtual display, attempt $attempt: $display_trouble" >&2
    [ -s "$xvfb_log" ] && sed 's/^/Xvfb: /' "$xvfb_log" >&2
    stop_virtual_display
  done
  echo "FAIL: the virtual display did not start" >&2
  return 1
}

# Starts one server; false, with the reason in display_trouble, when it did not come up answering
# on the number it announced.
display_trouble=""
start_display_once() {
  local number_file
  number_file=$(mktemp)
  xvfb_log=$(mktemp)
  # Xvfb writes the number it took to the descriptor once it accepts clients. Without -noreset it
  # starts itself over each time its last client leaves (a test's xprop or screenshot, before the
  # window manager is in), and a client connecting meanwhile is turned away.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$number_file" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  if ! wait_until 120 test -s "$number_file" || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    rm -f "$number_file"
    display_trouble="no display number announced (server $(kill -0 "$xvfb_pid" 2>/dev/null && echo runs || echo ended))"
    return 1
  fi
  DISPLAY=":$(cat "$number_file")"
  export DISPLAY
  rm -f "$number_file"
  # The number is the server's alone only while it runs: it must answer there, and be the one
  # that answers.
  if ! wait_until 60 xdpyinfo; then
    display_trouble="display $DISPLAY does not answer (server $(kill -0 "$xvfb_pid" 2>/dev/null && echo runs || echo ended))"
    return 1
  fi
  # (The server's own helpers, such as xkbcomp, share its listening socket for a moment.)
  local listener
  listener=$(ss -xlp 2>/dev/null | awk -v address="@/tmp/.X11-unix/X${DISPLAY#:}" '$5 == address')
  if [ -n "$listener" ] && [[ $listener != *"pid=$xvfb_pid,"* ]]; then
    display_trouble="display $DISPLAY is served by another process: ${listener##* }"
    return 1
  fi
}

stop_virtual_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
  [ -z "$xvfb_log" ] || rm -f "$xvfb_log"
  xvfb_log=""
}
