#!/usr/bin/env bash
# What a slow close costs the unpack. On Windows an on-access scanner scans each newly written
# file when it is closed, so every close of a written file blocks for milliseconds; here a
# preloaded shim (bench/close_delay.c) adds that wait to each close of a written file. The tree
# is sample-app/generate_tree.py's at about 3,000 files, packed by ventrel-pack. In interleaved
# rounds, each into an empty folder, for each delay (ms per close) and each unpacker given:
# best and median wall seconds, the ratio to the same unpacker without delay, the ratio to
# `xz -T2 -dc >/dev/null` (decoding alone: the floor), and peak resident memory.
# Not a test: nothing here passes or fails on the figures.
#
#   bench/closes.sh [LABEL=VENTREL_CALL ...]    default: ours=build/linux/tools/ventrel-call
#
# CLOSES_DELAYS="0 1 2 4" (ms) and CLOSES_ROUNDS=3 change the scenario; CLOSES_SIZE_MB=64 the
# tree's size (64 MB gives about 3,000 files).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/stats.sh
source "$root/bench/stats.sh"
delays=${CLOSES_DELAYS:-0 1 2 4}
rounds=${CLOSES_ROUNDS:-3}
size_mb=${CLOSES_SIZE_MB:-64}
pack="$root/build/linux/host-tools/ventrel-pack"
[ -x "$pack" ] || { echo "build the linux preset first: $pack is missing"; exit 1; }
declare -a labels calls
if [ $# -eq 0 ]; then set -- "ours=$root/build/linux/tools/ventrel-call"; fi
for given in "$@"; do
  labels+=("${given%%=*}")
  calls+=("$(realpath "${given#*=}")")
done
work="$root/build/bench/closes"
mkdir -p "$work"
cd "$work"

cc -O2 -shared -fPIC -o close_delay.so "$root/bench/close_delay.c" -ldl
if [ ! -d "tree-$size_mb/Release" ]; then
  rm -rf "tree-$size_mb"
  python3 "$root/sample-app/generate_tree.py" "tree-$size_mb/Release" --size-mb "$size_mb" >/dev/null
fi
"$pack" "tree-$size_mb/Release" tree.tar.xz >/dev/null
printf 'tree: %d files in %d folders, archive %d bytes\n' "$(find "tree-$size_mb/Release" -type f | wc -l)" \
  "$(find "tree-$size_mb/Release" -type d | wc -l)" "$(stat -c %s tree.tar.xz)"

# "wall maxrss_kib" of one run of "$@" into an empty out/.
timed() {
  rm -rf out && mkdir out
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null
  cat time.txt
}
declare -A wall peak
for round in $(seq "$rounds"); do
  read -r w _ < <(timed sh -c 'xz -T2 -dc tree.tar.xz >/dev/null')
  wall[decode]+="$w "
  for delay in $delays; do
    for i in "${!calls[@]}"; do
      key="${labels[$i]}:$delay"
      read -r w m < <(timed env LD_PRELOAD="$work/close_delay.so" CLOSE_DELAY_US=$((delay * 1000)) \
        "${calls[$i]}" --unpack tree.tar.xz out)
      if [ "$round" = 1 ] && [ "$delay" = 0 ]; then
        diff -r "tree-$size_mb" out >/dev/null || { echo "${labels[$i]} unpacked a different tree"; exit 1; }
      fi
      wall[$key]+="$w "
      [ "${peak[$key]:-0}" -ge "$m" ] || peak[$key]=$m
    done
  done
done
rm -rf out time.txt
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"

# shellcheck disable=SC2086
decode=$(stat_of best ${wall[decode]})
printf '\n%d interleaved rounds; xz -T2 -dc >/dev/null: best %.3f s\n' "$rounds" "$decode"
printf '  %-10s %8s %9s %11s %12s %14s %10s\n' unpacker 'ms/close' 'best s' 'median s' 'vs no delay' 'vs xz decode' 'peak MiB'
for i in "${!calls[@]}"; do
  # shellcheck disable=SC2086
  base=$(stat_of best ${wall[${labels[$i]}:0]})
  for delay in $delays; do
    key="${labels[$i]}:$delay"
    # shellcheck disable=SC2086
    best=$(stat_of best ${wall[$key]}) median=$(stat_of median ${wall[$key]})
    printf '  %-10s %8s %9.3f %11.3f %11.2fx %13.2fx %10.1f\n' "${labels[$i]}" "$delay" "$best" "$median" \
      "$(ratio "$best" "$base")" "$(ratio "$best" "$decode")" "$(echo "${peak[$key]} / 1024" | bc -l)"
  done
done
echo '  goals: 2 ms/close <= 1.3x no delay; no delay <= 1.05x xz decode; peak <= 80 MiB'
