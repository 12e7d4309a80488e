#!/usr/bin/env bash
# Builds the tar reader's libFuzzer target (fuzz/CMakeLists.txt) with clang in a build of its own and
# runs it for a fixed time, starting from archives made by GNU tar and bsdtar.
#
#   fuzz/run.sh [SECONDS]     default 20; the build and corpus live in build/fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
out="$root/build/fuzz"
mkdir -p "$out/corpus" "$out/seed-tree/Release/data"

cmake -S "$root/fuzz" -B "$out/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$out/build" >/dev/null
cp "$out/build/tar_reader_fuzz" "$out/tar_reader_fuzz"

# Seeds: one small tree in every header format the reader knows.
cd "$out/seed-tree"
printf 'MZ' >Release/quillo.exe
printf 'data' >"Release/data/$(printf 'n%.0s' {1..110})"
ln -sf quillo.exe Release/link
for format in v7 ustar gnu oldgnu pax; do
  tar --format=$format -cf "$out/corpus/seed-$format.tar" Release 2>/dev/null || true
done
bsdtar -cf "$out/corpus/seed-bsdtar.tar" Release
# And other readers' test archives, odd headers and all.
cp "$root"/tests/core/tar_reader_fixtures/*.tar "$out/corpus/"

cd "$out"
if ! ./tar_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus \
  >fuzz.log 2>&1; then
  tail -n 80 fuzz.log
  echo "fuzz: the tar reader failed; the input is in $out (crash-*, timeout-*, oom-*)"
  exit 1
fi
grep -E '^(Done|stat::)' fuzz.log
