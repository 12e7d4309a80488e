#!/usr/bin/env bash
# Starts ventrel-setup.exe under Wine (which has no WebView2 runtime) on a virtual screen of its
# own, checks the task dialog it shows, closes it with KEY and expects exit status 101.
# usage: missing_runtime_dialog.sh VENTREL_SETUP_EXE WINDOW_TEXTS_EXE ARTIFACT_DIR KEY (an xdotool key name)
set -euo pipefail
exe=$1 texts_exe=$2 artifacts=$3 key=$4
mkdir -p "$artifacts"
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=tests/product/display.sh
source "$(dirname "$0")/../../product/display.sh"
trap stop_virtual_display EXIT
start_virtual_display 1024x768x24

# A Wine prefix, and so a wineserver and desktop, of this test's own: the desktop belongs to the
# screen of the process that opened it first, and other tests run windowless in the shared one.
source "$(dirname "$0")/../../../cmake/wine-env.sh"
wine_env "$artifacts/wine"
wine=$WINE
"$wine" wineboot -i >/dev/null 2>&1
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wine_stop; stop_virtual_display' EXIT

"$wine" "$exe" 2>"$artifacts/stderr-$key.txt" &
pid=$!

window=
# The dialog's window exists a moment before it is shown; the wait is for it shown.
dialog_or_end() {
  window=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] || ! kill -0 $pid 2>/dev/null
}
wait_until 600 dialog_or_end || fail "no window titled Error"
[ -n "$window" ] || fail "ventrel-setup.exe ended without showing the dialog"
xwininfo -id "$window" | grep -E 'Width|Height|Map State'
xwininfo -id "$window" | grep -q 'IsViewable' || fail "the dialog is not shown"
import -window root "$artifacts/missing-runtime-dialog-$key.png"

url='https://go.microsoft.com/fwlink/p/?LinkId=2124703'
"$wine" "$texts_exe" Error >"$artifacts/texts-$key.txt" || fail "cannot read the dialog's texts"
cat "$artifacts/texts-$key.txt"
expected=(
  "Could not find the WebView2 Runtime."
  "Make sure it is installed or download it from <a href=\"$url\">$url</a>"
  "You may have it installed on another user account, but it is not available for this one."
  "OK"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" "$artifacts/texts-$key.txt" || fail "missing text: $line"
done
kill -0 $pid 2>/dev/null || fail "ventrel-setup.exe ended before the dialog was closed"

xdotool key --window "$window" "$key"
# Bounded, so that a dialog that ignores the key fails the test instead of hanging it.
wait_until 600 sh -c "! kill -0 $pid" || fail "ventrel-setup.exe still runs after $key"
status=0
wait $pid || status=$?
pid=
[ "$status" = 101 ] || fail "exit status $status, expected 101"
grep -q "WebView2" "$artifacts/stderr-$key.txt" || fail "no start-up failure line on stderr"
echo "PASS: dialog closed with $key, exit status 101"
