#!/usr/bin/env bash
# Two installers started together into the same folder, as separate processes through
# `ventrel-call perform_install`: while one runs, the other must answer at once with the busy
# message and touch nothing, and the folder must end up exactly as one install leaves it.
#   install_concurrent_test.sh VENTREL_CALL [EMULATOR...]   (an emulator means a Windows build under Wine)
# Started together, the two may still not overlap on a busy machine; rounds are repeated until
# one does, and every round must leave a complete tree.
# The application's folder names come from the build's identity (VENTREL_APP_* set by ctest).
set -euo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?run through ctest}"
call=$1
shift
runner=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/local" "$scratch/roaming" "$scratch/temp"
# The installers' run logs stay in the scratch folder too.
export XDG_DATA_HOME="$scratch/local" APPDATA="$scratch/roaming" TMPDIR="$scratch/temp"

if [ ${#runner[@]} -gt 0 ]; then
  # Wine's drive Z: is the root of this machine's file system; JSON doubles each backslash.
  as_target() { local p="Z:${1//\//\\}"; printf '%s' "${p//\\/\\\\}"; }
else
  as_target() { printf '%s' "$1"; }
fi
install() { "${runner[@]}" "$call" perform_install "{\"installPath\": \"$(as_target "$1")\"}" || true; }
fail() { echo "FAIL: $*" >&2; exit 1; }
busy='error "另一个安装程序正在安装，请等它完成后再试"'

# What one install alone leaves: the reference tree.
reference=$(install "$scratch/reference")
case "$reference" in ok*) ;; *) fail "reference install: $reference" ;; esac

for round in 1 2 3 4 5 6 7 8 9 10; do
  rm -rf "$scratch/apps"
  install "$scratch/apps" > "$scratch/a" &
  install "$scratch/apps" > "$scratch/b" &
  wait
  a=$(cat "$scratch/a")
  b=$(cat "$scratch/b")
  echo "round $round: [$a] [$b]"
  for answer in "$a" "$b"; do
    case "$answer" in ok*|"$busy") ;; *) fail "unexpected answer: $answer" ;; esac
  done
  [ "$a" = "$busy" ] && [ "$b" = "$busy" ] && fail "both installs were refused"
  release="$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER"
  diff -r "$scratch/reference/$release" "$scratch/apps/$release" || fail "the tree differs from one install's"
  left=$(ls "$scratch/apps/$VENTREL_APP_FOLDER" | tr '\n' ' ')
  [ "$left" = "$VENTREL_APP_RELEASE_FOLDER uninstall.bat " ] || fail "more than the application was left: $left"
  if [ "$a" = "$busy" ] || [ "$b" = "$busy" ]; then
    echo "PASS: one install ran, the other was refused while it did"
    exit 0
  fi
done
fail "the two installs never overlapped in 10 rounds"
