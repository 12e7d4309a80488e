#!/usr/bin/env bash
# How lean the installer is, each figure beside the one recorded before the cuts (bench/size-before.json):
#   1. ventrel-setup.exe by component, from the map of its link (bench/exe_size.py);
#   2. the payload of the ~64 MB bench tree (sample-app/generate_tree.py) as the packer packs it now;
#   3. unpacking that payload into an empty folder (the installer's unpack, through ventrel-call
#      --unpack): wall seconds and peak resident memory, on Linux and, when build/windows has
#      ventrel-call.exe, under Wine. Peak memory is the process's high-water mark, so it counts
#      the pages of the mapped archive too, as an install counts its exe's: those read and not yet
#      given back (the unpack gives back what the decoder has passed; Wine 8 keeps them all).
# Not a test: nothing here passes or fails on the figures.
#
#   bench/size.sh [ROUNDS] [BEFORE_BUILD_ROOT]     default 5 rounds
#
# The machine may be shared and the recorded figures come from another moment: for a fair time
# comparison give BEFORE_BUILD_ROOT, a checkout built at the earlier commit (its build/linux and
# build/windows); its packer and unpackers then run interleaved with these, round by round, and the
# medians are compared. The load before and after is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/stats.sh
source "$root/bench/stats.sh"
rounds=${1:-5}
before_root=${2:+$(realpath "$2")}
python=/usr/bin/python3
before_json="$root/bench/size-before.json"
exe="$root/build/windows/ventrel-setup.exe"
map="$root/build/windows/third-party/ventrel-setup.map"
call="$root/build/linux/tools/ventrel-call"
pack="$root/build/linux/host-tools/ventrel-pack"
wine_call="$root/build/windows/tools/ventrel-call.exe"
for file in "$exe" "$map" "$call" "$pack"; do
  [ -e "$file" ] || { echo "missing $file: build ventrel-setup (windows preset) and ventrel-call (linux preset) first"; exit 1; }
done
recorded() { "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$before_json" "$1"; }

echo "== exe"
"$python" "$root/bench/exe_size.py" "$map" "$exe" --baseline "$before_json"

work="$root/build/bench"
mkdir -p "$work"
cd "$work"
if [ ! -d tree/Release ]; then
  rm -rf tree
  "$python" "$root/sample-app/generate_tree.py" tree/Release
fi
"$pack" tree/Release lean.tar.xz >/dev/null
runs=(now)
declare -A unpacker=([now]="$call") archive=([now]=lean.tar.xz) wine_unpacker=([now]="$wine_call")
if [ -n "$before_root" ]; then
  "$before_root/build/linux/host-tools/ventrel-pack" tree/Release lean-before.tar.xz >/dev/null
  runs+=(before)
  unpacker[before]="$before_root/build/linux/tools/ventrel-call"
  wine_unpacker[before]="$before_root/build/windows/tools/ventrel-call.exe"
  archive[before]=lean-before.tar.xz
fi
payload=$(stat -c %s lean.tar.xz)
base_payload=$(recorded payload_bench_tree)
echo
echo "== payload of the bench tree ($(find tree/Release -type f | wc -l) files)"
printf '  %-46s %12s %12s %8s\n' "" now before ratio
printf '  %-46s %12d %12d %7.3fx   (goal: at most 1.02x)\n' "bytes" "$payload" "$base_payload" "$(ratio "$payload" "$base_payload")"
printf '  %-46s %12s\n' "xz blocks" "$(xz --robot -l lean.tar.xz | awk -F'\t' '/^file/ {print $3}')"

have_wine=0
if [ -f "$wine_call" ] && [ -x /usr/lib/wine/wine64 ]; then
  have_wine=1
  source "$root/cmake/wine-env.sh"
  wine_env "$work/wine"
  wine_boot
  trap wine_stop EXIT
fi

# "wall_seconds peak_KiB" of one unpack into an empty out/.
measure() {
  rm -rf out && mkdir out
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null
  cat time.txt
}
declare -A wall peak
record() {  # name command...
  local name=$1 w m
  shift
  read -r w m < <(measure "$@")
  wall[$name]+="$w " peak[$name]+="$m "
}
echo
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"
for round in $(seq "$rounds"); do
  for run in "${runs[@]}"; do
    record "linux-$run" "${unpacker[$run]}" --unpack "${archive[$run]}" out
    if [ "$round" = 1 ]; then diff -r tree out >/dev/null || { echo "ventrel-call ($run) unpacked a different tree"; exit 1; }; fi
    if [ "$have_wine" = 1 ]; then
      record "wine-$run" /usr/lib/wine/wine64 "${wine_unpacker[$run]}" --unpack "Z:$work/${archive[$run]}" "Z:$work/out"
      if [ "$round" = 1 ]; then diff -r tree out >/dev/null || { echo "ventrel-call.exe ($run) unpacked a different tree"; exit 1; }; fi
    fi
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

platforms=(linux)
[ "$have_wine" = 1 ] && platforms+=(wine)
source_note="recorded in bench/size-before.json"
[ -n "$before_root" ] && source_note="measured now, interleaved, from $before_root"
printf '\n== unpack of the bench tree, median of %d rounds (before: %s)\n' "$rounds" "$source_note"
printf '  %-28s %10s %10s %8s   %s\n' "" now before ratio goal
for platform in "${platforms[@]}"; do
  # shellcheck disable=SC2086
  now_wall=$(stat_of median ${wall[$platform-now]}) now_peak=$(stat_of median ${peak[$platform-now]})
  if [ -n "$before_root" ]; then
    # shellcheck disable=SC2086
    base_wall=$(stat_of median ${wall[$platform-before]}) base_peak=$(stat_of median ${peak[$platform-before]})
  else
    base_wall=$(recorded "unpack_seconds_$platform") base_peak=$(recorded "peak_kib_$platform")
  fi
  printf '  %-28s %10.3f %10.3f %7.3fx   at most 1.05x\n' "$platform: seconds" "$now_wall" "$base_wall" \
    "$(ratio "$now_wall" "$base_wall")"
  printf '  %-28s %10.1f %10.1f %7.3fx   at most 48 MiB\n' "$platform: peak memory, MiB" \
    "$(echo "$now_peak / 1024" | bc -l)" "$(echo "$base_peak / 1024" | bc -l)" "$(ratio "$now_peak" "$base_peak")"
  # shellcheck disable=SC2086
  printf '  %-28s %s\n' "$platform: all seconds, now" "${wall[$platform-now]}"
  if [ -n "$before_root" ]; then
    printf '  %-28s %s\n' "$platform: all seconds, before" "${wall[$platform-before]}"
  fi
done
[ "$have_wine" = 0 ] || echo "  (under Wine the time includes Wine's own start-up, the memory the Wine process's own)"
rm -rf out time.txt
