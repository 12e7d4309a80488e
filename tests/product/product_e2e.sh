#!/usr/bin/env bash
# The whole product on Linux in a real window: the real installer under Xvfb with openbox, driven
# by real clicks and keys, checked on disk.
#
# usage: product_e2e.sh VENTREL_SETUP QUILLO_EXE ARTIFACT_DIR
#   QUILLO_EXE: the sample application, started before the second run as the running copy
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
artifacts=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VENTREL_E2E_INNER:-}" ]; then
  mkdir -p "$artifacts"
  if [ "${VENTREL_E2E_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    VENTREL_E2E_INNER=1 exec bash "$0" "$@"
  fi
  VENTREL_E2E_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

# shellcheck source=tests/product/scratch_profile.sh
source "$here/scratch_profile.sh"
start_scratch_profile ventrel-e2e
installer=""
app=""
cleanup() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  if [ "${VENTREL_E2E_KEEP:-0}" = 1 ]; then
    echo "scratch profile kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
sleep 1

fail() {
  echo "FAIL: $*" >&2
  /usr/bin/import -window root "$artifacts/failure.png" 2>/dev/null || true
  exit 1
}

shot() {  # shot NAME: a screenshot of the whole screen, kept as an artifact and as raw RGB
  /usr/bin/import -window root "$artifacts/$1.png"
  /usr/bin/convert "$artifacts/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

# find COLOUR: centre of the solid widget of that colour on screen, or nothing
find_widget() {
  shot current
  python3 "$here/find_button.py" "$work/current.rgb" 1280 800 "$1" "${2:-150}" || true
}

wait_for_widget() {  # wait_for_widget COLOUR SECONDS
  local deadline=$((SECONDS + $2)) position
  while [ $SECONDS -lt $deadline ]; do
    position=$(find_widget "$1")
    if [ -n "$position" ]; then echo "$position"; return 0; fi
    sleep 1
  done
  return 1
}

click() {  # click "X Y", then move the pointer away so no widget shows its hover colour
  # shellcheck disable=SC2086
  xdotool mousemove $1 click 1 mousemove 5 5
}

start_installer() {
  "$setup" >"$work/installer.log" 2>&1 &
  installer=$!
}

# wait_exit PID SECONDS: sets exit_status to the process's exit status; fails on a timeout. Runs in
# this shell, never in a $(...) subshell, which cannot wait for this shell's children.
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "process $1 did not exit"
    sleep 0.2
  done
  exit_status=0
  wait "$1" || exit_status=$?
}

blue=3b82f6      # the install button
green=10b981     # the finish button
field=f9fafb     # the path field's background

# --- first run: a folder typed by the user, desktop shortcut on ---------------------------------
target="$work/apps folder"
start_installer
install_button=$(wait_for_widget $blue 60) || fail "the installer window did not show its install button"
field_position=$(find_widget $field 100)
[ -n "$field_position" ] || fail "no path field"
shot 1-ready
click "$field_position"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$target"
sleep 1  # the web view takes key events in turn; let it catch up before the click
click "$install_button"
finish_button=$(wait_for_widget $green 120) || fail "the install did not complete"
shot 2-complete
click "$finish_button"
wait_exit "$installer" 20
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
sleep 1
kill -0 "$app" || fail "the installed application did not start"
# Notes when the application ends (bash reaps its child at once, so kill -0 stops answering).
( while kill -0 "$app" 2>/dev/null; do sleep 0.05; done; date +%s.%N >"$work/app-exit" ) &
start_installer
install_button=$(wait_for_widget $blue 60) || fail "second start: no install button"
click "$install_button"
finish_button=$(wait_for_widget $green 120) || fail "second install did not complete"
shot 3-second-complete
kill -0 "$app" 2>/dev/null && fail "the running application did not exit"
app=""
click "$finish_button"
wait_exit "$installer" 20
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
