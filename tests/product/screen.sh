# shellcheck shell=bash
# Sourced by the product's window tests: looking at the screen and acting on it. Needs `here`
# (this folder), `work` (scratch_profile.sh) and `artifacts` (where screenshots are kept), and
# VENTREL_CLIPBOARD_TEXT (the clipboard_text helper) for type_into_field.
#
#   fail MESSAGE                  screenshot, what the screen and the installer's processes were
#                                 doing, the installer's log, exit 1
#   shot NAME                     screenshot, kept as an artifact and as raw RGB in $work
#   find_widget COLOUR [MIN_RUN] [--all]
#                                 centre of the solid widget of that colour on screen (of every
#                                 one, a line each, with --all), or nothing
#   wait_for_widget COLOUR        waits for it (a hang's bound) and prints its centre
#   click "X Y"                   clicks, then moves the pointer away so no hover colour stays
#   press "X Y" COLOUR            clicks the widget of that colour at X Y until the page has taken
#                                 the click: no widget of that colour is left there
#   type_into_field "X Y" TEXT    replaces the field's text and returns once the field holds it
#   wait_exit PID                 sets exit_status once the process has ended (in this shell,
#                                 never in a $(...) subshell, which cannot wait for its children)
#   click_to_exit "X Y" PID       clicks the finish button until the process has ended, then as
#                                 wait_exit

fail() {
  echo "FAIL: $*" >&2
  /usr/bin/import -window root "$artifacts/failure.png" 2>/dev/null || true
  describe_failure >&2 || true
  [ -f "$work/installer.log" ] && sed 's/^/installer: /' "$work/installer.log" >&2
  exit 1
}

# stacks PID GDB_ARGS...: the process's stacks as gdb prints them, frames shortened to function and
# file; nothing when no debugger is at hand.
stacks() {
  local pid=$1
  shift
  command -v gdb >/dev/null || return 0
  timeout 60 gdb -p "$pid" -batch -nx "$@" 2>/dev/null | grep -E '^(Thread|#)' | sed -E 's/ \(.*\) at / at /' | cut -c1-150
}

# What a failure screenshot alone does not say, printed where the test's log keeps it: whether the
# installer (the test's `installer`, when set) still runs and what its processes are doing, the
# windows on the display and the screen's commonest colours.
describe_failure() {
  if [ -n "${installer:-}" ]; then
    if kill -0 "$installer" 2>/dev/null; then
      echo "the installer (pid $installer) runs:"
      ps -o pid=,stat=,etime=,time=,args= -p "$installer" --ppid "$installer" | cut -c1-160
      # Where its main thread, then the others, wait, when a debugger is at hand.
      stacks "$installer" -ex "thread 1" -ex "bt 16" -ex "thread apply all bt 5" | head -n 70
    else
      local status=0
      wait "$installer" 2>/dev/null || status=$?
      echo "the installer (pid $installer) has ended with status $status"
    fi
  fi
  local window
  for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    echo "window $window \"$(xdotool getwindowname "$window" 2>/dev/null)\": $(xdotool getwindowgeometry "$window" 2>/dev/null | tr '\n' ' ')"
  done
  # The installer's own windows, shown or not, on the display the test looks at.
  if [ -n "${installer:-}" ]; then
    for window in $(xdotool search --pid "$installer" 2>/dev/null); do
      echo "installer window $window: $(xwininfo -id "$window" 2>/dev/null | grep -E 'Map State|geometry' | tr -s ' ' | tr '\n' ' ')"
    done
  fi
  # Which X server each of them talks to, and what the window manager is doing.
  local pid sockets
  sockets=$(ss -xp 2>/dev/null)
  for pid in ${installer:-} ${wm:-}; do
    echo "process $pid ($(ps -o stat=,comm= -p "$pid" 2>/dev/null)) talks to: $(awk -v pid="pid=$pid," '
      index($0, pid) { peer[$8] = 1 }
      $5 ~ /X11-unix/ { server[$6] = $5 " " $NF }
      END { for (p in peer) if (p in server) print server[p] }' <<<"$sockets" | sort -u | tr '\n' ' ')"
  done
  echo "this display: $DISPLAY, Xvfb pid ${xvfb_pid:-?}"
  if [ -n "${wm:-}" ]; then
    echo "window manager:"
    stacks "$wm" -ex "bt 8"
  fi
  echo "focus: $(xdotool getwindowfocus getwindowname 2>/dev/null); pointer: $(xdotool getmouselocation 2>/dev/null)"
  echo "commonest colours on screen:"
  /usr/bin/convert "$artifacts/failure.png" -format %c histogram:info:- 2>/dev/null | sort -rn | head -n 6
}

shot() {
  /usr/bin/import -window root "$artifacts/$1.png"
  /usr/bin/convert "$artifacts/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

find_widget() {
  shot current
  python3 "$here/find_button.py" "$work/current.rgb" 1280 800 "$1" "${2:-150}" "${@:3}" || true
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

# widget_left "X Y" COLOUR: no widget of that colour is centred at X Y (others may be elsewhere,
# such as the blue frame of the focused path field)
widget_left() { ! find_widget "$2" 150 --all | grep -qxF "$1"; }

# A click on a window that has just appeared has, on a loaded machine, once gone unanswered: the
# page never saw it and the button stayed as it was. A user clicks again, and so does the test;
# a click that was only slow finds the button gone or disabled and does nothing more.
press() {
  local clicks=0
  until widget_left "$1" "$2"; do
    [ $clicks -lt 5 ] || fail "the widget at $1 did not answer $clicks clicks"
    click "$1"
    clicks=$((clicks + 1))
    wait_until 30 widget_left "$1" "$2" || true
  done
  [ $clicks -le 1 ] || echo "note: the widget at $1 answered after $clicks clicks"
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
