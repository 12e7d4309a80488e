#!/usr/bin/env bash
# The whole product on Linux in a real window: the real installer on a virtual display of its own
# with openbox, driven by real clicks and keys, checked on disk.
#
# usage: product_e2e.sh VENTREL_SETUP QUILLO_EXE CLIPBOARD_TEXT ARTIFACT_DIR
#   QUILLO_EXE: the sample application, started before the second run as the running copy
#   CLIPBOARD_TEXT: the helper that reads the display's clipboard (clipboard_text.cpp)
# Starts its own virtual display unless DISPLAY is set and VENTREL_E2E_USE_DISPLAY=1.
# VENTREL_E2E_KEEP=1 keeps the scratch profile and prints where everything went.
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -euo pipefail
for name in NAME FOLDER RELEASE_FOLDER EXECUTABLE PIPE RECORD_FILE UNINSTALL_KEY LINK_NAME; do
  variable="VENTREL_APP_$name"
  [ -n "${!variable:-}" ] || { echo "$variable is not set (run through ctest)" >&2; exit 2; }
done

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
if [ "${VENTREL_E2E_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
  start_virtual_display 1280x800x24
fi
start_scratch_profile ventrel-e2e

start_installer() {
  "$setup" >"$work/installer.log" 2>&1 &
  installer=$!
}

blue=3b82f6      # the install button
green=10b981     # the finish button
field=f9fafb     # the path field's background

# --- first run: a folder typed by the user, desktop shortcut on ---------------------------------
target="$work/apps folder"
start_installer
install_button=$(wait_for_widget $blue) || fail "the installer window did not show its install button"
field_position=$(find_widget $field 100)
[ -n "$field_position" ] || fail "no path field"
shot 1-ready
type_into_field "$field_position" "$target"
press "$install_button" $blue
finish_button=$(wait_for_widget $green) || fail "the install did not complete"
shot 2-complete
click_to_exit "$finish_button" "$installer"
installer=""
[ "$exit_status" = 0 ] || fail "installer exited with $exit_status"

folder="$target/$VENTREL_APP_FOLDER"
release="$folder/$VENTREL_APP_RELEASE_FOLDER"
link="$VENTREL_APP_LINK_NAME.lnk"
record_file="$XDG_DATA_HOME/$VENTREL_APP_RECORD_FILE"
[ -f "$release/$VENTREL_APP_EXECUTABLE" ] || fail "$VENTREL_APP_EXECUTABLE not installed"
[ -f "$folder/uninstall.bat" ] || fail "uninstall.bat missing"
# The script takes its folder from its own place; the registry entry names the folder.
grep -q 'set "TARGET_DIR=%~dp0"' "$folder/uninstall.bat" || fail "uninstall.bat does not take its own folder"
# ...and names the application's pipe, process, links and key.
b=\\
for line in "$b$b.${b}pipe$b$VENTREL_APP_PIPE'" "taskkill /IM $VENTREL_APP_EXECUTABLE /F" "${b}Desktop$b$link\"" \
            "${b}Start Menu${b}Programs$b$link\"" "${b}CurrentVersion${b}Uninstall$b$VENTREL_APP_UNINSTALL_KEY\" /f"; do
  grep -qF -- "$line" "$folder/uninstall.bat" || fail "uninstall.bat lacks: $line"
done
reg="$XDG_DATA_HOME/ventrel/registry/HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Uninstall/$VENTREL_APP_UNINSTALL_KEY.reg"
grep -qF "\"DisplayName\"=\"$VENTREL_APP_NAME\"" "$reg" || fail "registry entry missing"
grep -qF "\"InstallLocation\"=\"$folder\"" "$reg" || fail "InstallLocation does not name the folder"
[ -s "$APPDATA/Microsoft/Windows/Start Menu/Programs/$link" ] || fail "Start-menu link missing"
[ -s "$XDG_DESKTOP_DIR/$link" ] || fail "desktop link missing"
record=$(cat "$record_file")
[ "$record" = "$(printf '{\n  "install_path": "%s"\n}' "$target")" ] || fail "record holds: $record"
echo "first run: installed into $folder"

# --- second run: the saved folder is proposed; a running copy is asked to quit first --------------
# (Permission bits are not unpacked, so the running copy is the sample application of the build.)
rm "$folder/uninstall.bat"
"$running_app" &
app=$!
# The installer must find it serving its pipe, or it would not be asked to quit: its socket
# listens, as the system's table of sockets says (the file is there a moment before).
serving() { awk -v path="$XDG_RUNTIME_DIR/$VENTREL_APP_PIPE" '$4 == "00010000" && $NF == path { found = 1 } END { exit !found }' /proc/net/unix; }
wait_until 300 serving || fail "the installed application does not serve its pipe"
kill -0 "$app" || fail "the installed application did not start"
# Notes when the application ends (bash reaps its child at once, so kill -0 stops answering).
( while kill -0 "$app" 2>/dev/null; do sleep 0.05; done; date +%s.%N >"$work/app-exit" ) &
start_installer
install_button=$(wait_for_widget $blue) || fail "second start: no install button"
press "$install_button" $blue
finish_button=$(wait_for_widget $green) || fail "second install did not complete"
shot 3-second-complete
kill -0 "$app" 2>/dev/null && fail "the running application did not exit"
app=""
click_to_exit "$finish_button" "$installer"
installer=""
[ "$exit_status" = 0 ] || fail "second installer exited with $exit_status"
[ -f "$folder/uninstall.bat" ] || fail "second install did not go to the saved folder"
[ ! -e "$XDG_DATA_HOME/$VENTREL_APP_FOLDER" ] || fail "second install went to the default folder"
# The application had exited before its files were replaced.
replaced=$(stat -c %.9Z "$release/$VENTREL_APP_EXECUTABLE")
exited=$(cat "$work/app-exit" 2>/dev/null || echo 0)
python3 -c "import sys; sys.exit(0 if float('$exited') <= float('$replaced') else 1)" ||
  fail "files replaced at $replaced before the application exited at $exited"
echo "second run: saved folder proposed, running application closed first"
if [ "${VENTREL_E2E_KEEP:-0}" = 1 ]; then
  cat <<REPORT
Where everything went:
  application        $release  ($(find "$release" -type f | wc -l) files)
  uninstall script   $folder/uninstall.bat
  registry entry     $reg
  Start-menu link    $APPDATA/Microsoft/Windows/Start Menu/Programs/$link
  desktop link       $XDG_DESKTOP_DIR/$link
  install record     $record_file
  screenshots        $artifacts/1-ready.png, 2-complete.png, 3-second-complete.png
REPORT
fi
echo "PASS"
