#!/usr/bin/env bash
# The real installer window driven by the keyboard alone (Tab, Space, Enter) under its own virtual
# display and accessibility bus, checked on disk and over AT-SPI, as a screen reader hears it: an
# install to the end, where the finish button has the focus so that Enter closes the window; a
# failed install, after which the focus is back on the install button and Enter tries again; the
# status line a polite live region throughout; and the view's own background around the page's
# rounded frame in the scheme's colour (no light corners in the dark scheme).
#
# usage: keyboard_e2e.sh VENTREL_SETUP ACCESSIBLE_STATE ARTIFACT_DIR
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -euo pipefail
for name in FOLDER RELEASE_FOLDER EXECUTABLE LINK_NAME; do
  variable="VENTREL_APP_$name"
  [ -n "${!variable:-}" ] || { echo "$variable is not set (run through ctest)" >&2; exit 2; }
done

setup=$(realpath "$1")
accessible_state=$(realpath "$2")
artifacts=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VENTREL_E2E_INNER:-}" ]; then
  mkdir -p "$artifacts"
  # A session bus of its own, for the accessibility bus the test listens on.
  VENTREL_E2E_INNER=1 exec dbus-run-session -- bash "$0" "$@"
fi

# shellcheck source=tests/product/display.sh
source "$here/display.sh"
# shellcheck source=tests/product/scratch_profile.sh
source "$here/scratch_profile.sh"
# shellcheck source=tests/product/screen.sh
source "$here/screen.sh"
installer=""
bus=""
cleanup() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null || true
  [ -n "$bus" ] && kill "$bus" 2>/dev/null || true
  stop_scratch_profile
  stop_virtual_display
}
trap cleanup EXIT
start_virtual_display 1280x800x24
start_scratch_profile ventrel-keyboard
# This test listens as a screen reader does: the window joins the session's accessibility bus.
unset NO_AT_BRIDGE
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!

# start_installer: starts it and waits for its page, then gives its window the keyboard focus (no
# click: the page must not get a pointer event).
start_installer() {
  "$setup" >"$work/installer.log" 2>&1 &
  installer=$!
  wait_for_widget $blue >/dev/null || fail "the installer window did not show its install button"
  window=$(xdotool search --onlyvisible --pid "$installer" | tail -n1)
  [ -n "$window" ] || fail "no window of the installer"
  xdotool windowactivate --sync "$window" || xdotool windowfocus --sync "$window"
}

keys() { xdotool key --clearmodifiers --delay 150 "$@"; }

# told LINE: the installer's accessible state holds a line beginning with LINE ("focused push
# button: 完成安装", "status polite: 安装完成！"); wait_told LINE waits for it (a hang's bound)
told() { "$accessible_state" "$installer" >"$work/told" 2>&1 && grep -qF -- "$1" "$work/told"; }
wait_told() {
  wait_until 300 told "$1" && return 0
  echo "last told:" >&2
  cat "$work/told" >&2
  return 1
}

# corner_levels NAME: the red, green and blue levels (0-255) of the installer window's bottom-left
# and bottom-right pixels, outside the page's rounded frame; the window is kept as NAME-window.png
corner_levels() {
  /usr/bin/import -window "$window" "$artifacts/$1-window.png"
  /usr/bin/convert "$artifacts/$1-window.png" -format \
    '%[fx:int(255*p{0,h-1}.r)] %[fx:int(255*p{0,h-1}.g)] %[fx:int(255*p{0,h-1}.b)] %[fx:int(255*p{w-1,h-1}.r)] %[fx:int(255*p{w-1,h-1}.g)] %[fx:int(255*p{w-1,h-1}.b)]' info:
}

blue=3b82f6   # the install button
green=10b981  # the finish button

# --- an install to the end, by keyboard only ---------------------------------------------------
# Tab order: minimise, close, path field, browse, shortcut box, install button.
target="$work/keyboard apps"
start_installer
light_corners=$(corner_levels light)
for value in $light_corners; do
  [ "$value" -gt 192 ] || fail "a dark corner outside the frame in the light scheme: $light_corners"
done
keys Tab Tab Tab ctrl+a
xdotool type --delay 20 "$target"
keys Tab Tab space Tab Return
wait_for_widget $green >/dev/null || fail "the install did not complete"
shot 1-complete
wait_told "status polite: 安装完成！" || fail "the end of the install was not announced"
wait_told "focused push button: 完成安装" || fail "the finish button does not have the focus"
# The finish button took the focus: Enter alone closes the window.
keys Return
wait_exit "$installer" || fail "Enter after the install did not finish: the finish button has no focus"
installer=""
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status"
folder="$target/$VENTREL_APP_FOLDER"
[ -f "$folder/$VENTREL_APP_RELEASE_FOLDER/$VENTREL_APP_EXECUTABLE" ] || fail "not installed into $folder"
[ ! -e "$XDG_DESKTOP_DIR/$VENTREL_APP_LINK_NAME.lnk" ] || fail "Space did not clear the desktop-shortcut box"
echo "keyboard install: installed, no desktop link, Enter finished"

# --- a failed install: the focus is back on the install button ---------------------------------
# The saved folder is proposed; a file where the application folder goes makes the install fail.
rm -rf "$folder"
echo "in the way" >"$folder"
start_installer
keys Tab Tab Tab Tab Tab Tab Return
wait_told "status polite: 安装失败: " || fail "the failure was not announced"
wait_told "focused push button: 立即安装" || fail "the install button did not get the focus back"
shot 2-failed
rm "$folder"
keys Return
wait_for_widget $green >/dev/null || fail "Enter after the failure did not install again: the install button has no focus"
keys Return
wait_exit "$installer" || fail "Enter after the second install did not finish"
installer=""
[ -f "$folder/$VENTREL_APP_RELEASE_FOLDER/$VENTREL_APP_EXECUTABLE" ] || fail "not installed on the second try"
echo "keyboard retry: Enter on the install button after the failure installed"

# --- dark scheme: the view's own background around the rounded frame is dark --------------------
# (The title bar covers the top corners; the bottom ones show what lies outside the frame.)
export GTK_THEME=Adwaita:dark
start_installer
corners=$(corner_levels dark)
for value in $corners; do
  [ "$value" -lt 64 ] || fail "a light corner outside the frame in the dark scheme: $corners"
done
kill "$installer"
wait "$installer" 2>/dev/null || true
installer=""
echo "dark scheme: bottom corners $corners, light scheme: $light_corners"
echo "PASS"
