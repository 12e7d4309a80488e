#!/usr/bin/env bash
# The GTK window in a real X server of its own (a virtual display) with a window manager: placement,
# size, no decorations, title and icon; what the page sees of the shell (the fixture page paints
# itself green when its checks pass); then double press, drag, a crashed web process (the page comes
# back in a new one), a hanging one (the same, once it has hung for a while), alert, minimise and
# close, by mouse; then, in a second run, a web process
# that dies at every load: the page comes back twice, and at the third death the window gives up
# with a native message (its screenshot kept in ARTIFACTS) and the run ends with status 101.
#
#   window_test.sh APP ARTIFACTS   APP: the shell built with tests/shell/fixture-page as its page
set -euo pipefail
app=$1
artifacts=$(realpath -m "$2")
mkdir -p "$artifacts"
# shellcheck source=tests/product/display.sh
source "$(dirname "$0")/../../product/display.sh"
work=$(mktemp -d)
app_pid=
wm_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display 1280x1024x24

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/app: /' "$work/app.log" >&2
  exit 1
}
# Polls a condition; the bound is for a real hang, never a measure of speed.
wait_for() {
  local what=$1
  shift
  wait_until 300 "$@" || fail "$what"
}

screen_w=$(xdpyinfo | awk '/dimensions:/ { split($2, a, "x"); print a[1] }')
screen_h=$(xdpyinfo | awk '/dimensions:/ { split($2, a, "x"); print a[2] }')

openbox >/dev/null 2>&1 &
wm_pid=$!
wait_for "the window manager did not start" window_manager_running

mkdir -p "$work/home/.local/share"
start_app() {
  HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
}
start_app

main_window() { xdotool search --onlyvisible --name '^ventrel$' | head -n1; }
has_window() { [ -n "$(main_window)" ]; }
wait_for "no window titled ventrel" has_window
win=$(main_window)

geometry() { # x y width height of the window's content on screen
  xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                             /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
state() { xprop -id "$win" _NET_WM_STATE; }
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -n1; }

# --- as created ---------------------------------------------------------------------------------
read -r x y w h < <(geometry)
[ "$w" = 800 ] && [ "$h" = 600 ] || fail "size ${w}x${h}, not 800x600"
[ "$x" = $(((screen_w - 800) / 2)) ] && [ "$y" = $(((screen_h - 600) / 2)) ] ||
  fail "at $x,$y: not centred on ${screen_w}x${screen_h}"
# The window manager states the frame it drew once it has taken the window in.
no_frame() { xprop -id "$win" _NET_FRAME_EXTENTS | grep -q '= 0, 0, 0, 0'; }
wait_for "window manager frame: $(xprop -id "$win" _NET_FRAME_EXTENTS)" no_frame
xprop -id "$win" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0, 0x0' || fail "decorations asked for: $(xprop -id "$win" _MOTIF_WM_HINTS)"
xprop -id "$win" _NET_WM_NAME | grep -q '= "ventrel"$' || fail "title: $(xprop -id "$win" _NET_WM_NAME)"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32x32 icon"

# --- the page's own checks ----------------------------------------------------------------------
cx=$((x + 400)) cy=$((y + 300))
page_painted() { pixel "$cx" "$cy" | grep -qiE '#(00FF00|FF00FF)'; }
wait_for "the page did not finish its checks" page_painted
pixel "$cx" "$cy" | grep -qi '#00FF00' || fail "the page's checks failed (magenta); see data-failed in the fixture"

# --- double press on the drag region toggles maximisation ---------------------------------------
xdotool mousemove $((x + 100)) $((y + 20)) click --repeat 2 --delay 60 1
wait_for "double press did not maximise" sh -c "xprop -id $win _NET_WM_STATE | grep -q MAXIMIZED_VERT"
read -r mx my mw mh < <(geometry)
# The page must have been laid out anew before it can take the next double press.
maximised_page_painted() { pixel $((mx + mw - 100)) $((my + mh - 100)) | grep -qi '#00FF00'; }
wait_for "the page did not fill the maximised window" maximised_page_painted
# Presses at the same spot of the window soon after a double press would count as a triple one.
sleep 1
xdotool mousemove $((mx + 100)) $((my + 20)) click --repeat 2 --delay 60 1
wait_for "second double press did not restore" sh -c "! xprop -id $win _NET_WM_STATE | grep -q MAXIMIZED"
wait_for "restored window is not 800x600 again" sh -c "xwininfo -id $win | grep -q 'Width: 800'"

# --- press and move drags the window ------------------------------------------------------------
read -r x y _ _ < <(geometry)
xdotool mousemove $((x + 200)) $((y + 20)) sleep 0.3 mousedown 1 sleep 0.3
for step in 1 2 3 4 5 6; do xdotool mousemove $((x + 200 + step * 10)) $((y + 20 + step * 5)) sleep 0.05; done
xdotool mouseup 1
wait_for "the window did not follow the drag" sh -c "xwininfo -id $win | grep -q 'Absolute upper-left X:  $((x + 60))\$'"
read -r x y _ _ < <(geometry)

# --- a web process that crashes: the page is loaded again in a new one ---------------------------
# Without that, the last picture would stay while clicks did nothing. The page is marked first (a
# click paints it orange): a picture left behind stays orange, a page loaded anew paints itself green.
cx=$((x + 400)) cy=$((y + 300))
marked() { pixel "$cx" "$cy" | grep -qi '#FFA500'; }
web_process() { pgrep -P "$app_pid" WebKitWebProces | head -n1; }
# Marks the page, then ends its web process as a crash ends it (a SIGSEGV sent from outside is
# caught by the JavaScript engine's handler).
crash_web_process() {
  xdotool mousemove $((x + 120)) $((y + 580)) click 1
  wait_for "the page did not take the mark" marked
  crashed=$(web_process)
  [ -n "$crashed" ] || fail "no web process of the window found"
  kill -KILL "$crashed"
}
new_web_process() { local now; now=$(web_process); [ -n "$now" ] && [ "$now" != "$crashed" ]; }
page_back() {
  wait_for "no new web process after crash $1" new_web_process
  wait_for "the page did not come back after crash $1" page_painted
  pixel "$cx" "$cy" | grep -qi '#00FF00' || fail "the page's checks failed after crash $1 (magenta)"
}
crash_web_process
page_back 1

# --- a web process that hangs: the page is loaded again in a new one once it stays so ----------
# Stopped, the web process answers nothing; a key press makes WebKit wait for it and say it hangs.
xdotool mousemove $((x + 120)) $((y + 580)) click 1
wait_for "the page did not take the mark" marked
crashed=$(web_process)
kill -STOP "$crashed"
xdotool key shift
page_back "(a hang)"
wait_for "the hanging web process was left running" sh -c "! kill -0 $crashed 2>/dev/null"

# --- the page's alert becomes a native message box ----------------------------------------------
xdotool mousemove $((x + 40)) $((y + 580)) click 1
wait_for "alert showed no native message box" sh -c "[ \$(xdotool search --onlyvisible --name '^ventrel\$' | wc -l) -ge 2 ]"
xdotool key Escape
wait_for "the message box did not close" sh -c "[ \$(xdotool search --onlyvisible --name '^ventrel\$' | wc -l) -eq 1 ]"

# --- minimise, then back -------------------------------------------------------------------------
xdotool mousemove $((x + 740)) $((y + 20)) click 1
wait_for "minimise did not hide the window" sh -c "xprop -id $win _NET_WM_STATE | grep -q HIDDEN"
xdotool windowactivate "$win"
wait_for "the window did not come back" sh -c "! xprop -id $win _NET_WM_STATE | grep -q HIDDEN"

# --- close ends the process with status 0 --------------------------------------------------------
read -r x y _ _ < <(geometry)
xdotool mousemove $((x + 780)) $((y + 20)) click 1
wait_for "close did not end the process" sh -c "! kill -0 $app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after close"

# --- a web process that dies at every load: the window gives up at the third death -------------
start_app
wait_for "second run: no window titled ventrel" has_window
win=$(main_window)
read -r x y _ _ < <(geometry)
cx=$((x + 400)) cy=$((y + 300))
wait_for "second run: the page did not finish its checks" page_painted
for death in 1 2; do
  crash_web_process
  page_back "$death of the second run"
done
crash_web_process
wait_for "no message box after the third crash" sh -c "[ \$(xdotool search --onlyvisible --name '^ventrel\$' | wc -l) -ge 2 ]"
# The box is drawn once it has been mapped; the picture kept is what the user sees.
sleep 1
import -window root "$artifacts/gave-up.png"
# Nothing is loaded again: the load would have started a web process before the box came up, and
# the page would paint itself green beside the box.
[ -z "$(web_process)" ] || fail "a web process runs again after the third crash"
! pixel $((x + 30)) "$cy" | grep -qi '#00FF00' || fail "the page came back after the third crash"
xdotool key Return
wait_for "the window did not close after the message" sh -c "! kill -0 $app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 101 ] || fail "exit status $status after the window gave up, not 101"
grep -qF "the page's process ended or hung 3 times, the page never usable for 60 s in between" "$work/app.log" || fail "no line on stderr saying why"
echo "window test passed"
