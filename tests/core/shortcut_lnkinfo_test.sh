#!/usr/bin/env bash
# Writes a link with `ventrel-call --link` and reads it back with lnkinfo (liblnk), a reader we
# did not write: target path from the item IDs, relative path, working directory, file size.
#   shortcut_lnkinfo_test.sh VENTREL_CALL [EMULATOR...]   (an emulator means a Windows build under Wine)
set -euo pipefail
call=$1
shift
runner=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
release="$scratch/My Apps/安装/Release"
mkdir -p "$release"
head -c 70001 /dev/zero > "$release/quillo.exe"

if [ ${#runner[@]} -gt 0 ]; then
  # Wine's drive Z: is the root of this machine's file system.
  as_target() { printf 'Z:%s' "${1//\//\\}"; }
  separator='\'
else
  as_target() { printf '%s' "$1"; }
  separator='/'
fi
target=$(as_target "$release/quillo.exe")
link=$(as_target "$scratch/Tovani.lnk")

fail() { echo "FAIL: $*" >&2; exit 1; }

"${runner[@]}" "$call" --link "$target" "$link" || fail "ventrel-call --link exited with $?"
info=$(lnkinfo "$scratch/Tovani.lnk")
echo "$info"

field() { printf '%s\n' "$info" | sed -n "s/^\t*$1[\t ]*: //p"; }

[ "$(field 'Relative path')" = "./quillo.exe" ] || fail "relative path: $(field 'Relative path')"
[ "$(field 'Working directory')" = "$(as_target "$release")" ] || fail "working directory: $(field 'Working directory')"
[ "$(field 'File size')" = "70001 bytes" ] || fail "file size: $(field 'File size')"
[ "$(field 'Shell folder name')" = "My Computer" ] || fail "root item: $(field 'Shell folder name')"
printf '%s\n' "$info" | grep -q $'^\t*Name\t*: MYAPPS~1$' || fail "short name of 'My Apps'"

# The target as the item IDs spell it: the drive (Windows only), then each item's long name.
from_items=$(field 'Volume name')
while IFS= read -r name; do
  case "$from_items" in '' | *[\\/]) from_items+="$name" ;; *) from_items+="$separator$name" ;; esac
done < <(field 'Long name')
[ -n "$(field 'Volume name')" ] || from_items="/$from_items"
[ "$from_items" = "$target" ] || fail "target from the items: $from_items"

# This lnkinfo prints the file size in place of the show command, so read that field's bytes.
show=$(od -An -tu4 -j60 -N4 "$scratch/Tovani.lnk" | tr -d ' ')
[ "$show" = 1 ] || fail "show command: $show"

# A missing target: exit 1, the writer's error text on stderr, no link.
if "${runner[@]}" "$call" --link "$(as_target "$release/missing.exe")" "$(as_target "$scratch/missing.lnk")" \
  2> "$scratch/stderr"; then
  fail "a missing target was accepted"
fi
grep -q '^io:.* (os error 2)$' "$scratch/stderr" || fail "error text: $(cat "$scratch/stderr")"
[ ! -e "$scratch/missing.lnk" ] || fail "a link was written for a missing target"
echo "lnkinfo check passed: the items name $from_items"
