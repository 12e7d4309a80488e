# shellcheck shell=bash
# Sourced by the product's window tests: looking at the screen and acting on it. Needs `here`
# (this folder), `work` (scratch_profile.sh) and `artifacts` (where screenshots are kept), and
# VENTREL_CLIPBOARD_TEXT (the clipboard_text helper) for type_into_field.
#
#   fail MESSAGE                  screenshot, the installer's log, exit 1
#   shot NAME                     screenshot, kept as an artifact and as raw RGB in $work
#   find_widget COLOUR [MIN_RUN]  centre of the solid widget of that colour on screen, or nothing
#   wait_for_widget COLOUR        waits for it (a hang's bound) and prints its centre
#   click "X Y"                   clicks, then moves the pointer away so no hover colour stays
#   type_into_field "X Y" TEXT    replaces the field's text and returns once the field holds it
#   wait_exit PID                 sets exit_status once the process has ended (in this shell,
#                                 never in a $(...) subshell, which cannot wait for its children)
#   click_to_exit "X Y" PID       clicks the finish button until the process has ended, then as
#                                 wait_exit

fail() {
  echo "FAIL: $*" >&2
  /usr/bin/import -window root "$artifacts/failure.png" 2>/dev/null || true
  [ -f "$work/installer.log" ] && sed 's/^/installer: /' "$work/installer.log" >&2
  exit 1
}

shot() {
  /usr/bin/import -window root "$artifacts/$1.png"
  /usr/bin/convert "$artifacts/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

find_widget() {
  shot current
  python3 "$here/find_button.py" "$work/current.rgb" 1280 800 "$1" "${2:-150}" || true
}

widget_shown() { [ -n "$(find_widget "$@")" ]; }
wait_for_widget() {
  wait_until 300 widget_shown "$1" || return 1
  find_widget "$1"
}

click() {
  # shellcheck disable=SC2086
  xdotool mousemove $1 click 1 mousemove 5 5
}

# The web view takes key and mouse events in separate queues, so a click may overtake keys typed
# before it: the text is copied back out (keys keep their order among themselves) and compared.
clipboard_is() { [ "$("$VENTREL_CLIPBOARD_TEXT" 2>/dev/null)" = "$1" ]; }
type_into_field() {
  click "$1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
  xdotool key --clearmodifiers ctrl+a ctrl+c End
  wait_until 300 clipboard_is "$2" || fail "the field does not hold what was typed: $("$VENTREL_CLIPBOARD_TEXT")"
}

wait_exit() {
  wait_until 300 sh -c "! kill -0 $1" || fail "process $1 did not exit"
  exit_status=0
  wait "$1" || exit_status=$?
}

# A click that reaches the web view while it is still settling the finished view has once gone
# unanswered on a loaded machine. A user clicks again, and so does the test: once the first click
# that lands has closed the window, there is nothing left to click.
gone() { ! kill -0 "$1" 2>/dev/null; }
click_to_exit() {
  local clicks=0
  until gone "$2"; do
    [ $clicks -lt 10 ] || fail "process $2 did not exit after $clicks clicks on $1"
    click "$1"
    clicks=$((clicks + 1))
    wait_until 30 gone "$2" || true
  done
  [ $clicks -eq 1 ] || echo "note: the process ended after $clicks clicks on $1"
  wait_exit "$2"
}
