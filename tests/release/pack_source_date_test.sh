#!/usr/bin/env bash
# The packer clamps file times to SOURCE_DATE_EPOCH: newer files take that time, older ones keep
# their own, and without it every file keeps its own. A time that is no number is refused.
#
# usage: pack_source_date_test.sh VENTREL_PACK
# The main program's name comes from the build's identity (VENTREL_APP_EXECUTABLE set by ctest).
set -uo pipefail
pack=$1
executable=${VENTREL_APP_EXECUTABLE:?is not set (run through ctest)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
mkdir -p "$work/release/sub"
echo old > "$work/release/old.txt"
echo new > "$work/release/sub/new.txt"
echo main > "$work/release/$executable"
touch -d @1000000000 "$work/release/old.txt" "$work/release/$executable"   # 2001
touch -d @1900000000 "$work/release/sub/new.txt"  # 2030

# case: SOURCE_DATE_EPOCH (or unset) | each file's time as tar lists it.
for case in "1500000000|Release/old.txt=1000000000 Release/$executable=1000000000 Release/sub/new.txt=1500000000" \
            "unset|Release/old.txt=1000000000 Release/$executable=1000000000 Release/sub/new.txt=1900000000"; do
  epoch=${case%%|*} expected=${case#*|}
  if [ "$epoch" = unset ]; then
    env -u SOURCE_DATE_EPOCH "$pack" "$work/release" "$work/out.tar.xz" >/dev/null || { echo "FAIL: pack"; exit 1; }
  else
    SOURCE_DATE_EPOCH=$epoch "$pack" "$work/release" "$work/out.tar.xz" >/dev/null || { echo "FAIL: pack"; exit 1; }
  fi
  got=$(python3 -c 'import sys, tarfile
print(" ".join(sorted(f"{m.name}={m.mtime}" for m in tarfile.open(sys.argv[1]) if m.isreg())))' "$work/out.tar.xz")
  expected=$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" = "$expected" ]; then echo "ok   SOURCE_DATE_EPOCH=$epoch"; else
    echo "FAIL SOURCE_DATE_EPOCH=$epoch: $got (want $expected)"; failures=$((failures + 1)); fi
done

if SOURCE_DATE_EPOCH=yesterday "$pack" "$work/release" "$work/bad.tar.xz" 2>"$work/err" >/dev/null; then
  echo "FAIL: a SOURCE_DATE_EPOCH that is no number was taken"; failures=$((failures + 1))
elif ! grep -q "SOURCE_DATE_EPOCH is not a number of seconds: yesterday" "$work/err"; then
  echo "FAIL: message: $(cat "$work/err")"; failures=$((failures + 1))
fi
[ -e "$work/bad.tar.xz" ] && { echo "FAIL: output written"; failures=$((failures + 1)); }
[ $failures = 0 ]
