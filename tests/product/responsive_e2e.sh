#!/usr/bin/env bash
# The installer's window stays alive while commands run: under Xvfb with openbox, with a build
# whose file writes are slowed (slow_unpack_setup.cpp) and a running copy of the application that
# ignores the shutdown request. Checks, by screenshots and real input:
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
# usage: responsive_e2e.sh SLOW_SETUP QUILLO_EXE ARTIFACT_DIR
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -euo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?}" "${VENTREL_APP_EXECUTABLE:?}"
: "${VENTREL_APP_LINK_NAME:?}"
installed="$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER/$VENTREL_APP_EXECUTABLE"
link="$VENTREL_APP_LINK_NAME.lnk"

setup=$(realpath "$1")
running_app=$(realpath "$2")
artifacts=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VENTREL_E2E_INNER:-}" ]; then
  mkdir -p "$artifacts"
  VENTREL_E2E_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

# shellcheck source=tests/product/scratch_profile.sh
source "$here/scratch_profile.sh"
start_scratch_profile ventrel-responsive
installer=""
app=""
cleanup() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1

fail() {
  echo "FAIL: $*" >&2
  /usr/bin/import -window root "$artifacts/failure.png" 2>/dev/null || true
  [ -f "$work/installer.log" ] && sed 's/^/installer: /' "$work/installer.log" >&2
  exit 1
}
shot() {  # shot NAME
  /usr/bin/import -window root "$artifacts/$1.png"
  /usr/bin/convert "$artifacts/$1.png" -depth 8 "rgb:$work/$1.rgb"
}
find_widget() {  # find_widget COLOUR [MIN_RUN]: centre of that solid widget, or nothing
  shot current
  python3 "$here/find_button.py" "$work/current.rgb" 1280 800 "$1" "${2:-150}" || true
}
wait_for_widget() {  # wait_for_widget COLOUR SECONDS
  local deadline=$((SECONDS + $2)) position
  while [ $SECONDS -lt $deadline ]; do
    position=$(find_widget "$1")
    if [ -n "$position" ]; then echo "$position"; return 0; fi
    sleep 0.5
  done
  return 1
}
read_screen() {  # read_screen NAME: sets status_x0 status_x1 (or empty) and bar (or "none")
  shot "$1"
  local out
  out=$(python3 "$here/read_screen.py" "$work/$1.rgb" 1280 800)
  read -r _ status_x0 status_x1 < <(echo "$out" | grep '^status')
  [ "$status_x0" = none ] && status_x0="" status_x1=""
  bar=$(echo "$out" | awk '/^bar/ { print $2 }')
}
click() {  # shellcheck disable=SC2086
  xdotool mousemove $1 click 1 mousemove 5 5
}
same_screen() { cmp -s "$work/$1.rgb" "$work/$2.rgb"; }
same_region() {  # same_region SHOT1 SHOT2 WxH+X+Y
  /usr/bin/convert "$artifacts/$1.png" -crop "$3" +repage -depth 8 "rgb:$work/$1.crop"
  /usr/bin/convert "$artifacts/$2.png" -crop "$3" +repage -depth 8 "rgb:$work/$2.crop"
  cmp -s "$work/$1.crop" "$work/$2.crop"
}

blue=3b82f6 green=10b981 field=f9fafb

"$running_app" --ignore-shutdown &
app=$!
"$setup" >"$work/installer.log" 2>&1 &
installer=$!
install_button=$(wait_for_widget $blue 60) || fail "no install button"
win=$(xdotool search --onlyvisible --name '^ventrel$' | head -n1)
[ -n "$win" ] || fail "no window titled ventrel"
geometry() { xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }

# --- ready view: the path field keeps its own menu (cut, copy, paste) ----------------------------
field_position=$(find_widget $field 100)
[ -n "$field_position" ] || fail "no path field"
target="$work/apps folder"
click "$field_position"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$target"
sleep 1
shot field-before
# shellcheck disable=SC2086
xdotool mousemove $field_position click 3
sleep 1
shot field-menu
same_screen field-before field-menu && fail "a right-click in the path field opened no menu"
xdotool key Escape mousemove 5 5
sleep 0.5

# --- the shutdown wait: its message is on screen -------------------------------------------------
click "$install_button"
sleep 2
read_screen 1-shutdown-wait
[ -n "$status_x0" ] || fail "no status line during the shutdown wait"
shutdown_width=$((status_x1 - status_x0))
[ "$bar" = none ] || fail "a progress bar during the shutdown wait"
sleep 6
read_screen 2-shutdown-wait-later
[ -n "$status_x0" ] && [ $((status_x1 - status_x0)) -eq "$shutdown_width" ] ||
  fail "the shutdown message did not stay for the wait"
kill -0 "$app" || fail "the application ignoring shutdown has exited"

# --- the unpack: status, bar between 0 and 100 %, and a window that follows a drag ---------------
deadline=$((SECONDS + 60))
while :; do
  read_screen 3-unpacking
  # The bar starts at 0 % before the first piece of the payload is through.
  [ "$bar" != none ] && python3 -c "import sys; sys.exit(0 if float('$bar') > 0 else 1)" && break
  [ $SECONDS -lt $deadline ] || fail "no progress bar above 0 % appeared"
  sleep 0.2
done
[ -n "$status_x0" ] || fail "no status line above the bar"
[ $((status_x1 - status_x0)) -lt "$shutdown_width" ] || fail "the status line still shows the shutdown message"
python3 -c "import sys; sys.exit(0 if 0 < float('$bar') < 1 else 1)" || fail "bar at $bar, not between 0 and 100 %"
echo "unpacking: bar at $bar, status text ${status_x0}-${status_x1}, shutdown text was $shutdown_width px wide"
read -r x y < <(geometry)
xdotool mousemove $((x + 200)) $((y + 16)) sleep 0.2 mousedown 1 sleep 0.3
for step in 1 2 3 4 5 6; do xdotool mousemove $((x + 200 + step * 10)) $((y + 16 + step * 5)) sleep 0.05; done
xdotool mouseup 1 mousemove 5 5
sleep 0.5
read -r nx ny < <(geometry)
[ "$nx" = $((x + 60)) ] && [ "$ny" = $((y + 30)) ] || fail "the window did not follow the drag: $x,$y -> $nx,$ny"
read_screen 4-after-drag
[ "$bar" != none ] || fail "the unpack was over before the drag was checked; slow it down more"
echo "dragged during the unpack: $x,$y -> $nx,$ny"
# The page's minimise button, then back: the window answers both while the body runs.
click "$((nx + 731)) $((ny + 16))"
minimised() { xprop -id "$win" _NET_WM_STATE | grep -q HIDDEN; }
for _ in $(seq 30); do minimised && break; sleep 0.1; done
minimised || fail "the minimise button did nothing during the unpack"
xdotool windowactivate "$win"
for _ in $(seq 30); do minimised || break; sleep 0.1; done
minimised && fail "the window did not come back"
sleep 0.5
read_screen 4b-after-minimise
[ "$bar" != none ] || fail "the unpack was over before the minimise was checked; slow it down more"
echo "minimised and restored during the unpack"

# --- the end, as before --------------------------------------------------------------------------
finish_button=$(wait_for_widget $green 120) || fail "the install did not complete"
kill "$app" 2>/dev/null || true
app=""
read_screen 5-complete
[ "$bar" = none ] || fail "the progress bar stayed after the unpack"

# --- the finished view stays finished ------------------------------------------------------------
xdotool key F5 key ctrl+r key alt+Left
sleep 2
[ -n "$(find_widget $green)" ] || fail "F5 left the finished view"
[ -z "$(find_widget $blue)" ] || fail "the ready view came back"
read -r x y < <(geometry)
# The pointer goes there first, so that hover states are the same in both pictures.
xdotool mousemove $((x + 100)) $((y + 300))
sleep 1
shot finished-before
xdotool click 3
sleep 1
shot finished-right-click
xdotool key Escape mousemove 5 5
# A menu would open at the pointer; the title bar, whose hover state the press may refresh, is
# left out of the comparison.
same_region finished-before finished-right-click "600x400+$((x + 50))+$((y + 200))" ||
  fail "a right-click in the finished view opened a menu"

finish_button=$(find_widget $green)
click "$finish_button"
wait_exit() {  # wait_exit SECONDS: sets exit_status once the installer has ended
  local deadline=$((SECONDS + $1))
  while kill -0 "$installer" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the installer did not exit"
    sleep 0.2
  done
  exit_status=0
  wait "$installer" || exit_status=$?
  installer=""
}
wait_exit 20
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status"
[ -f "$target/$installed" ] || fail "$VENTREL_APP_EXECUTABLE not installed"
[ -s "$XDG_DESKTOP_DIR/$link" ] || fail "desktop link missing"
echo "first run: complete, F5 and right-click left the finished view alone"

# --- closing during the unpack waits for the install's answer ------------------------------------
rm -rf "${target:?}/$VENTREL_APP_FOLDER" "$XDG_DESKTOP_DIR/$link"
"$setup" >"$work/installer.log" 2>&1 &
installer=$!
install_button=$(wait_for_widget $blue 60) || fail "second start: no install button"
win=$(xdotool search --onlyvisible --name '^ventrel$' | head -n1)
click "$install_button"
deadline=$((SECONDS + 60))
until read_screen 6-unpacking-again && [ "$bar" != none ]; do
  [ $SECONDS -lt $deadline ] || fail "second run: no progress bar"
  sleep 0.2
done
read -r x y < <(geometry)
click "$((x + 777)) $((y + 16))"  # the page's close button
xdotool key alt+F4
sleep 1
kill -0 "$installer" 2>/dev/null || fail "the window closed in the middle of the unpack"
read_screen 7-close-asked
[ "$bar" != none ] || fail "the window stopped showing the unpack after the close was asked for"
wait_exit 60
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status after a close during the unpack"
[ -f "$target/$installed" ] && [ -f "$target/$VENTREL_APP_FOLDER/uninstall.bat" ] ||
  fail "the install was cut off by the close"
[ ! -e "$XDG_DESKTOP_DIR/$link" ] || fail "the sequence went on after the close"
echo "second run: closed after the install answered"
echo "PASS"
