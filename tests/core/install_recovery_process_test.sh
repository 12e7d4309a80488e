#!/usr/bin/env bash
# An update after a killed one, as whole installer processes on Linux, with folder renames refused
# while another process has a file below the folder open (folder_rename_shim, Windows' rule).
#   install_recovery_process_test.sh VENTREL_CALL SHIM
# 1. An update killed at its swap left the user's version and a committed one in their slots, and a
#    scanner keeps a file of the committed one open: the next update, its own swap held for three
#    tries, succeeds within a few seconds.
# 2. The same, the swap refused for good: the update fails and the user's version is back in Release.
# 3. A first install whose swap is refused for good: the failure leaves no new version in Release
#    (nor its script, entry or link), and the next install puts it in.
set -euo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?run through ctest}" "${VENTREL_APP_EXECUTABLE:?}"
call=$1
shim=$2
[ -f "$shim" ] || { echo "FAIL: no $shim" >&2; exit 1; }

scratch=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/local" "$scratch/roaming" "$scratch/temp"
export XDG_DATA_HOME="$scratch/local" APPDATA="$scratch/roaming" TMPDIR="$scratch/temp"
fail() { echo "FAIL: $*" >&2; exit 1; }
release=$VENTREL_APP_RELEASE_FOLDER
work=$release.ventrel
swap_refused='error "无法换上新版本: Device or resource busy (os error 16)'

# install PATH [SWAP_REFUSALS]: one installer process; prints its answer and, on stderr, its time.
install() {
  local started answer
  started=$(date +%s%N)
  answer=$(LD_PRELOAD=$shim VENTREL_TEST_SWAP_REFUSALS=${2:-0} "$call" perform_install "{\"installPath\": \"$1\"}" || true)
  echo "$answer"
  echo "$(( ($(date +%s%N) - started) / 1000000 ))" > "$scratch/ms"
}
# Leaves what an update killed at its swap leaves: the user's version (marked) in old-1, a committed
# one (marked) in ready-1, no Release.
killed_at_swap() {
  local app=$1/$VENTREL_APP_FOLDER
  rm -rf "$1"
  case "$(install "$1")" in ok*) ;; *) fail "the first install" ;; esac
  echo user > "$app/$release/users.txt"
  mkdir -p "$app/$work/old-1" "$app/$work/ready-1"
  echo "made by an earlier run" > "$app/$work/made-by-ventrel"
  mv "$app/$release" "$app/$work/old-1/$release"
  cp -a "$app/$work/old-1/$release" "$app/$work/ready-1/$release"
  rm "$app/$work/ready-1/$release/users.txt"
  echo committed > "$app/$work/ready-1/$release/committed.txt"
  # A scanner that keeps a file of the committed version open.
  sleep 600 < "$app/$work/ready-1/$release/committed.txt" &
  holder=$!
}
end_hold() { kill "$holder"; wait "$holder" 2>/dev/null || true; holder=; }
only_the_application() {
  local left
  left=$(ls "$1/$VENTREL_APP_FOLDER" | tr '\n' ' ')
  [ "$left" = "$release uninstall.bat " ] || fail "$2: more than the application was left: $left"
}

apps=$scratch/apps
app=$apps/$VENTREL_APP_FOLDER

killed_at_swap "$apps"
answer=$(install "$apps" 3)
ms=$(cat "$scratch/ms")
case "$answer" in ok*) ;; *) fail "case 1: $answer" ;; esac
[ -f "$app/$release/$VENTREL_APP_EXECUTABLE" ] && [ ! -e "$app/$release/users.txt" ] && [ ! -e "$app/$release/committed.txt" ] ||
  fail "case 1: Release is not the new version"
[ "$ms" -lt 5000 ] || fail "case 1: took $ms ms"
echo "case 1: ok in $ms ms beside the held committed version"
end_hold
case "$(install "$apps")" in ok*) ;; *) fail "case 1: the update after the hold" ;; esac
only_the_application "$apps" "case 1"

killed_at_swap "$apps"
answer=$(install "$apps" -1)
case "$answer" in "$swap_refused"*) ;; *) fail "case 2: $answer" ;; esac
[ -f "$app/$release/users.txt" ] && [ -f "$app/$release/$VENTREL_APP_EXECUTABLE" ] || fail "case 2: the user's version is not in Release"
echo "case 2: $answer, and the user's version is back in Release"
end_hold
case "$(install "$apps")" in ok*) ;; *) fail "case 2: the update after the hold" ;; esac
only_the_application "$apps" "case 2"

# A user of its own: no entry or link of the installs above.
mkdir -p "$scratch/local3" "$scratch/roaming3"
export XDG_DATA_HOME="$scratch/local3" APPDATA="$scratch/roaming3"
first=$scratch/first
answer=$(install "$first" -1)
case "$answer" in "$swap_refused"*) ;; *) fail "case 3: $answer" ;; esac
[ ! -e "$first/$VENTREL_APP_FOLDER/$release" ] || fail "case 3: a failure answered with the new version in Release"
[ ! -e "$first/$VENTREL_APP_FOLDER/uninstall.bat" ] || fail "case 3: a script written"
[ -z "$(find "$APPDATA" -name '*.lnk')" ] || fail "case 3: a link written"
[ -z "$(find "$XDG_DATA_HOME" -name '*.reg')" ] || fail "case 3: an entry written"
echo "case 3: $answer, and nothing installed"
case "$(install "$first")" in ok*) ;; *) fail "case 3: the install after" ;; esac
[ -f "$first/$VENTREL_APP_FOLDER/$release/$VENTREL_APP_EXECUTABLE" ] || fail "case 3: the install after left no program"
only_the_application "$first" "case 3"
echo "PASS"
