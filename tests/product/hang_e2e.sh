#!/usr/bin/env bash
# A page that hangs at every load, in the real installer's window, on a virtual display of its own
# with openbox: each new web process of the window is stopped (SIGSTOP) 2 s after it shows the
# page, and the page is clicked every 3 s, as a user facing a frozen window would. Whether or not
# WebKit says anything of it, the window's own ping notices. Checks:
# - the page comes back, each time in a new web process: at least one for each of the three hangs,
#   at most four web processes in all;
# - then the window gives up with its message box, and nothing new starts behind it: no web process
#   runs while the box waits, and none starts (a fifth process would be a load after giving up);
# - dismissed, the run ends with status 101 and the give-up line on stderr, and its log tells each
#   hang and what was done on it.
#
# usage: hang_e2e.sh VENTREL_SETUP ARTIFACT_DIR
set -euo pipefail
setup=$(realpath "$1")
artifacts=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"

# shellcheck source=tests/product/display.sh
source "$here/display.sh"
# shellcheck source=tests/product/scratch_profile.sh
source "$here/scratch_profile.sh"
# shellcheck source=tests/product/screen.sh
source "$here/screen.sh"
installer=""
clicker=""
stopped=()
cleanup() {
  [ -n "$clicker" ] && kill "$clicker" 2>/dev/null || true
  [ -n "$installer" ] && kill "$installer" 2>/dev/null || true
  # A stopped process would never notice that the window has gone.
  local pid
  for pid in "${stopped[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  stop_scratch_profile
  stop_virtual_display
}
trap cleanup EXIT
start_virtual_display 1280x800x24
start_scratch_profile ventrel-hang
# The run's log goes to the temp folder.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

"$setup" >"$work/installer.log" 2>&1 &
installer=$!
wait_for_widget 3b82f6 >/dev/null || fail "the installer window did not show its install button"
shot 1-ready
window=$(xdotool search --onlyvisible --name '^ventrel$' | head -n1)
read -r wx wy < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                                END { print x, y }')

# A click on the page every 3 s, where nothing of the page answers it: an empty spot left of the
# footer, far from where the window's message box comes.
( while :; do xdotool mousemove $((wx + 60)) $((wy + 520)) click 1; sleep 3; done ) &
clicker=$!

# The window's web processes, ended ones (not reaped yet) among them.
web_processes() { pgrep -P "$installer" WebKitWebProces || true; }
declare -A seen=()
unseen_web_process() {
  local pid
  for pid in $(web_processes); do
    if [ -z "${seen[$pid]:-}" ]; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}
box_shown() { [ "$(xdotool search --onlyvisible --name '^ventrel$' | wc -l)" -ge 2 ]; }
new_web_process_or_box() { box_shown || unseen_web_process >/dev/null; }

until box_shown; do
  wait_until 300 new_web_process_or_box || fail "neither a new web process nor the message box came"
  box_shown && break
  pid=$(unseen_web_process)
  seen[$pid]=1
  [ ${#seen[@]} -le 4 ] || fail "a fifth web process: ${!seen[*]}"
  wait_for_widget 3b82f6 >/dev/null || fail "the page did not come back in web process ${#seen[@]}"
  echo "web process ${#seen[@]}: $pid shows the page; stopped 2 s later"
  sleep 2
  if kill -STOP "$pid" 2>/dev/null; then stopped+=("$pid"); fi
done
kill "$clicker"
clicker=""
[ ${#seen[@]} -ge 3 ] || fail "the page was not brought back after each hang: web processes ${!seen[*]}"

# The box is drawn once it has been mapped; the picture kept is what the user sees.
sleep 1
shot 2-gave-up
# Behind the box: the hanging web process was ended, and nothing loads the page again. A new load
# would start a web process at once; two of the window's pings give it ample time to show.
live_web_processes() {
  ps -o pid=,stat=,comm= --ppid "$installer" 2>/dev/null | awk '$3 == "WebKitWebProces" && $2 !~ /^Z/'
}
sleep $((2 * 5))
[ -z "$(live_web_processes)" ] || fail "a web process runs behind the message box: $(live_web_processes)"
! unseen_web_process >/dev/null || fail "a web process started after the window gave up: $(unseen_web_process)"
box_shown || fail "the message box did not wait for the user"

xdotool key Return
wait_exit "$installer"
installer=""
[ "$exit_status" = 101 ] || fail "exit status $exit_status after the window gave up, not 101"
gave_up_line="the page's process ended or hung 3 times, the page never usable for 60 s in between"
grep -qF "$gave_up_line" "$work/installer.log" || fail "no line on stderr saying why"

# The log's events, without their times and threads: each hang reported and what was decided.
log="$TMPDIR/ventrel-setup.log"
[ -f "$log" ] || fail "no run log in $TMPDIR"
sed -E 's/^ *[0-9]+ +[0-9]+  //' "$log" >"$work/events"
cp "$log" "$artifacts/ventrel-setup.log"
decided=$(grep -E "^window: the page (has not answered the window's ping for [0-9]+ s|does not respond): " \
  "$work/events" | grep -v ': nothing to do$' || true)
expected="the page is loaded again
the page is loaded again
giving up ($gave_up_line)"
[ "$(sed -E 's/^[^:]+: [^:]+: //' <<<"$decided")" = "$expected" ] ||
  fail "the log does not tell three hangs, two reloads and giving up: $decided"
grep -q "^window: the page has not answered the window's ping for [0-9]* s: " "$work/events" ||
  fail "the log holds no report of the window's own ping"
echo "hangs as the log tells them:"
grep -E "^window: the page (has not answered|does not respond)" "$work/events" | sed 's/^/  /'
echo "PASS"
