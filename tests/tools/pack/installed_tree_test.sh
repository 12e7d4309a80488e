#!/usr/bin/env bash
# What the build packed is what an install puts on disk: `ventrel-call perform_install` installs
# the embedded payload (packed from the release folder by the packer) into a scratch folder, and
# the Release folder installed holds every folder and file of the release folder packed, empty
# folders too (the sample's are nested, with blanks and Chinese names), each file with its bytes.
#
#   installed_tree_test.sh PACK_INPUT VENTREL_CALL [EMULATOR...]   (an emulator: the Windows build under Wine)
# PACK_INPUT is the release folder packed, or the ready archive embedded as it is.
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -uo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?run through ctest}"
input=$1 call=$2
shift 2
runner=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/local" "$scratch/roaming"
export XDG_DATA_HOME="$scratch/local" APPDATA="$scratch/roaming"
if [ ${#runner[@]} -gt 0 ]; then
  # Wine's drive Z: is the root of this machine's file system; JSON doubles each backslash.
  as_target() { local p="Z:${1//\//\\}"; printf '%s' "${p//\\/\\\\}"; }
else
  as_target() { printf '%s' "$1"; }
fi

expected=$input
if [ -f "$input" ]; then
  mkdir -p "$scratch/archive" && tar -xJf "$input" -C "$scratch/archive" || fail "tar cannot read $input"
  expected=$scratch/archive/$VENTREL_APP_RELEASE_FOLDER
fi
[ -d "$expected" ] || fail "no release folder to compare with: $expected"

answer=$("${runner[@]}" "$call" perform_install "{\"installPath\": \"$(as_target "$scratch/apps")\"}")
case "$answer" in ok*) ;; *) fail "the install answered: $answer" ;; esac
installed=$scratch/apps/$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER

listing() { (cd "$1" && find . -mindepth 1 \( -type d -printf 'folder %P\n' \) -o \( -type f -printf 'file %P %s\n' \) \
  -o -printf 'other %P\n' | LC_ALL=C sort); }
diff <(listing "$expected") <(listing "$installed") || fail "the folders and files installed (>) are not those packed (<)"
diff -r "$expected" "$installed" >/dev/null || fail "the files installed differ from those packed"
empty=$(cd "$expected" && find . -mindepth 1 -type d -empty | wc -l)
echo "PASS: the installed tree is the one packed ($(listing "$expected" | wc -l) entries, $empty empty folders)"
