#!/usr/bin/env bash
# The installer's window stays alive while commands run: on a virtual display of its own with
# openbox, with a build whose files and shutdown pauses wait until this test lets them
# through (slow_unpack_setup.cpp), and a running copy of the application that ignores the shutdown
# request. Checks, by screenshots and real input:
# - during the shutdown wait the page shows "正在尝试关闭运行中的软件..." (a wide status line, no bar);
# - during the unpack the status line and the progress bar (between 0 and 100 %) show, and the
#   window follows a drag of its title bar and minimises from the page's button;
# - the sequence ends as before (finish button, exit 0, files on disk);
# - the finished view stays: F5 leaves it, a right-click opens no menu (the path field's own menu
#   does open in the ready view);
# - a close asked for during the unpack (the page's close button, then Alt+F4) waits for the
#   install to answer: the window keeps painting meanwhile, the install is whole, nothing after it
#   runs, and the process exits 0.
#
# usage: responsive_e2e.sh SLOW_SETUP QUILLO_EXE CLIPBOARD_TEXT ARTIFACT_DIR
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -euo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?}" "${VENTREL_APP_EXECUTABLE:?}"
: "${VENTREL_APP_LINK_NAME:?}"
installed="$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER/$VENTREL_APP_EXECUTABLE"
link="$VENTREL_APP_LINK_NAME.lnk"

setup=$(realpath "$1")
running_app=$(realpath "$2")
VENTREL_CLIPBOARD_TEXT=$(realpath "$3")
export VENTREL_CLIPBOARD_TEXT
artifacts=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"

# shellcheck source=tests/product/display.sh
source "$here/display.sh"
# shellcheck source=tests/product/scratch_profile.sh
source "$here/scratch_profile.sh"
# shellcheck source=tests/product/screen.sh
source "$here/screen.sh"
installer=""
app=""
cleanup() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  stop_scratch_profile
  stop_virtual_display
}
trap cleanup EXIT
start_virtual_display 1280x800x24
start_scratch_profile ventrel-responsive

# The slowed build's turnstiles (slow_unpack_setup.cpp): `allow KIND N` lets the first N files or
# pauses through, `held KIND N` is true once the Nth waits.
gate="$work/gate"
export VENTREL_TEST_GATE="$gate"
reset_gate() { rm -rf "$gate" && mkdir -p "$gate"; }
allow() {
  echo "$2" >"$gate/$1.allowed.new"
  mv -f "$gate/$1.allowed.new" "$gate/$1.allowed"
}
held() { grep -qx "$2" "$gate/$1.held"; }
everything=1000000
# Unpacks until the second file and holds it there. The page is sent the unpack's share at
# most once per 50 ms and the shares in between are dropped, so the first file is held at least
# that long: the share after the first file then reaches the page. (A lower bound: on a slower
# machine the hold only lasts longer.)
hold_second_file() {
  wait_until 300 held file 1 || fail "$1: the unpack did not begin"
  sleep 0.2
  allow file 1
  wait_until 300 held file 2 || fail "$1: the unpack stopped after its first file"
}

read_screen() {  # read_screen NAME: sets status_x0 status_x1 (or empty) and bar (or "none")
  shot "$1"
  local out
  out=$(python3 "$here/read_screen.py" "$work/$1.rgb" 1280 800)
  read -r _ status_x0 status_x1 < <(echo "$out" | grep '^status')
  [ "$status_x0" = none ] && status_x0="" status_x1=""
  bar=$(echo "$out" | awk '/^bar/ { print $2 }')
}
share_above_zero() { python3 -c "import sys; sys.exit(0 if float('$1') > 0 else 1)"; }
same_region() {  # same_region SHOT1 SHOT2 WxH+X+Y
  /usr/bin/convert "$artifacts/$1.png" -crop "$3" +repage -depth 8 "rgb:$work/$1.crop"
  /usr/bin/convert "$artifacts/$2.png" -crop "$3" +repage -depth 8 "rgb:$work/$2.crop"
  cmp -s "$work/$1.crop" "$work/$2.crop"
}
# The screen's region stays as it is between two looks (hover transitions have run).
region_settled() {  # region_settled NAME WxH+X+Y
  shot "$1-a"
  shot "$1"
  same_region "$1-a" "$1" "$2"
}

blue=3b82f6 green=10b981 field=f9fafb

reset_gate
"$running_app" --ignore-shutdown &
app=$!
"$setup" >"$work/installer.log" 2>&1 &
installer=$!
install_button=$(wait_for_widget $blue) || fail "no install button"
win=$(xdotool search --onlyvisible --name '^ventrel$' | head -n1)
[ -n "$win" ] || fail "no window titled ventrel"
geometry() { xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }
at_position() { [ "$(geometry)" = "$1 $2" ]; }
minimised() { xprop -id "$win" _NET_WM_STATE | grep -q HIDDEN; }
shown() { ! minimised; }

# --- ready view: the path field keeps its own menu (cut, copy, paste) ----------------------------
field_position=$(find_widget $field 100)
[ -n "$field_position" ] || fail "no path field"
target="$work/apps folder"
type_into_field "$field_position" "$target"
# A menu opens at the pointer, down and to the right; the field itself, where the caret blinks,
# is left out of the comparison.
read -r fx fy <<<"$field_position"
menu_region="100x60+$((fx + 10))+$((fy + 40))"
wait_until 300 region_settled field-before "$menu_region" || fail "the ready view does not settle"
# shellcheck disable=SC2086
xdotool mousemove $field_position click 3
menu_open() { shot field-menu && ! same_region field-before field-menu "$menu_region"; }
wait_until 300 menu_open || fail "a right-click in the path field opened no menu"
xdotool key Escape mousemove 5 5
menu_closed() { shot field-after && same_region field-before field-after "$menu_region"; }
wait_until 300 menu_closed || fail "the path field's menu did not close"

# --- the shutdown wait: its message is on screen -------------------------------------------------
press "$install_button" $blue
wait_until 300 held pause 1 || fail "the shutdown wait did not begin"
status_shown() { read_screen "$1" && [ -n "$status_x0" ]; }
wait_until 300 status_shown 1-shutdown-wait || fail "no status line during the shutdown wait"
shutdown_width=$((status_x1 - status_x0))
[ "$bar" = none ] || fail "a progress bar during the shutdown wait"
# Some rounds later, still waiting: the same message.
allow pause 4
wait_until 300 held pause 5 || fail "the shutdown wait did not go on"
status_shown 2-shutdown-wait-later && [ $((status_x1 - status_x0)) -eq "$shutdown_width" ] ||
  fail "the shutdown message did not stay for the wait"
kill -0 "$app" || fail "the application ignoring shutdown has exited"

# --- the unpack: status, bar between 0 and 100 %, and a window that follows a drag ---------------
# The first file is written, the second waits: the unpack is under way and stays there.
allow pause $everything
hold_second_file "first run"
unpack_shown() {
  read_screen "$1" && [ "$bar" != none ] && share_above_zero "$bar" && [ -n "$status_x0" ] &&
    [ $((status_x1 - status_x0)) -lt "$shutdown_width" ]
}
wait_until 300 unpack_shown 3-unpacking ||
  fail "no progress bar above 0 % under a status line other than the shutdown message (bar $bar)"
python3 -c "import sys; sys.exit(0 if 0 < float('$bar') < 1 else 1)" || fail "bar at $bar, not between 0 and 100 %"
echo "unpacking: bar at $bar, status text ${status_x0}-${status_x1}, shutdown text was $shutdown_width px wide"
read -r x y < <(geometry)
xdotool mousemove $((x + 200)) $((y + 16)) sleep 0.2 mousedown 1 sleep 0.3
for step in 1 2 3 4 5 6; do xdotool mousemove $((x + 200 + step * 10)) $((y + 16 + step * 5)) sleep 0.05; done
xdotool mouseup 1 mousemove 5 5
wait_until 300 at_position $((x + 60)) $((y + 30)) || fail "the window did not follow the drag: $x,$y -> $(geometry)"
read -r nx ny < <(geometry)
wait_until 300 unpack_shown 4-after-drag || fail "the window shows no unpack after the drag"
echo "dragged during the unpack: $x,$y -> $nx,$ny"
# The page's minimise button, then back: the window answers both while the body runs.
click "$((nx + 731)) $((ny + 16))"
wait_until 300 minimised || fail "the minimise button did nothing during the unpack"
xdotool windowactivate "$win"
wait_until 300 shown || fail "the window did not come back"
wait_until 300 unpack_shown 4b-after-minimise || fail "the window shows no unpack after coming back"
echo "minimised and restored during the unpack"

# --- the end, as before --------------------------------------------------------------------------
allow file $everything
finish_button=$(wait_for_widget $green) || fail "the install did not complete"
kill "$app" 2>/dev/null || true
app=""
bar_gone() { read_screen 5-complete && [ "$bar" = none ]; }
wait_until 300 bar_gone || fail "the progress bar stayed after the unpack"

# --- the finished view stays finished ------------------------------------------------------------
xdotool key F5 key ctrl+r key alt+Left
# Nothing is to happen here, so nothing can be waited for: this is how long a reload is given.
sleep 2
[ -n "$(find_widget $green)" ] || fail "F5 left the finished view"
[ -z "$(find_widget $blue)" ] || fail "the ready view came back"
read -r x y < <(geometry)
# A menu would open at the pointer; the title bar, whose hover state the press may refresh, is
# left out of the comparison. The pointer goes there first and its hover states settle, so that
# they are the same in both pictures.
finished_region="600x400+$((x + 50))+$((y + 200))"
xdotool mousemove $((x + 100)) $((y + 300))
wait_until 300 region_settled finished-before "$finished_region" || fail "the finished view does not settle"
xdotool click 3
# Again nothing is to happen: the time a menu is given to open.
sleep 1
shot finished-right-click
xdotool key Escape mousemove 5 5
same_region finished-before finished-right-click "$finished_region" ||
  fail "a right-click in the finished view opened a menu"

finish_button=$(find_widget $green)
click_to_exit "$finish_button" "$installer"
installer=""
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status"
[ -f "$target/$installed" ] || fail "$VENTREL_APP_EXECUTABLE not installed"
[ -s "$XDG_DESKTOP_DIR/$link" ] || fail "desktop link missing"
echo "first run: complete, F5 and right-click left the finished view alone"

# --- closing during the unpack waits for the install's answer ------------------------------------
rm -rf "${target:?}/$VENTREL_APP_FOLDER" "$XDG_DESKTOP_DIR/$link"
reset_gate
"$setup" >"$work/installer.log" 2>&1 &
installer=$!
install_button=$(wait_for_widget $blue) || fail "second start: no install button"
win=$(xdotool search --onlyvisible --name '^ventrel$' | head -n1)
press "$install_button" $blue
hold_second_file "second run"
wait_until 300 unpack_shown 6-unpacking-again || fail "second run: no progress bar"
read -r x y < <(geometry)
click "$((x + 777)) $((y + 16))"  # the page's close button
xdotool key alt+F4
# The page's close waits in line behind the install, and so would any page button after it. The
# window manager takes Alt+F4, then a minimise, in that order, and the window gets the close before
# the minimise and the way back: once it shows the unpack again it has had the close.
xdotool windowminimize "$win"
wait_until 300 minimised || fail "the window did not minimise after the close was asked for"
xdotool windowactivate "$win"
wait_until 300 shown || fail "the window did not come back after the close was asked for"
wait_until 300 unpack_shown 7-close-asked || fail "the window stopped showing the unpack after the close was asked for"
kill -0 "$installer" 2>/dev/null || fail "the window closed in the middle of the unpack"
allow file $everything
wait_exit "$installer"
installer=""
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status after a close during the unpack"
[ -f "$target/$installed" ] && [ -f "$target/$VENTREL_APP_FOLDER/uninstall.bat" ] ||
  fail "the install was cut off by the close"
[ ! -e "$XDG_DESKTOP_DIR/$link" ] || fail "the sequence went on after the close"
echo "second run: closed after the install answered"
echo "PASS"
