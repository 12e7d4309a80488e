#!/usr/bin/env bash
# Unpack throughput and memory on one ~64 MB release-shaped tree (sample-app/generate_tree.py),
# packed twice: as the payload used to be (GNU tar | xz -9: one block, 64 MiB dictionary) and as
# ventrel-pack packs it now (blocks of 4 MiB, decoded on several threads). In interleaved rounds,
# each into an empty folder:
#   ours         ventrel-call --unpack on the multi-block archive (the installer's unpack)
#   ours, 1 blk  ventrel-call --unpack on the single-block archive (one decoding thread)
#   bsdtar       bsdtar -xJf on the single-block archive
#   xz -T2|tar   xz -T2 -dc | tar -xf - on the multi-block archive
#   decode only  xz -T2 -dc >/dev/null on the multi-block archive: the floor for any unpacker
#   wine         the Windows ventrel-call.exe --unpack under Wine on the multi-block archive, when
#                build/windows has one (the time includes Wine's start-up, measured apart)
# Prints the best and median wall and CPU seconds of each, our ratios, our peak memory and the
# archives' sizes. Not a test: nothing here passes or fails on the figures.
#
#   bench/unpack.sh [VENTREL_CALL] [ROUNDS]     default build/linux/tools/ventrel-call, 5 rounds
#
# VENTREL_BENCH_BLOCK_SIZES="4 8 16" also packs the tree with those block sizes (MiB) and times
# ours on each, to choose the packer's block size. VENTREL_BENCH_SMALL_FILES=1 measures the other
# shape instead, ~16,000 files of a few KB (generate_tree.py --small-files, 32 MB), in build/bench-small. The machine may be shared: the script prints
# its load; compare CPU times, and ratios from the same round, rather than wall times across runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/stats.sh
source "$root/bench/stats.sh"
call=$(realpath "${1:-$root/build/linux/tools/ventrel-call}")
rounds=${2:-5}
pack="$root/build/linux/host-tools/ventrel-pack"
wine_call="$root/build/windows/tools/ventrel-call.exe"
block_sizes=${VENTREL_BENCH_BLOCK_SIZES:-}
work="$root/build/bench"
tree_args=()
if [ "${VENTREL_BENCH_SMALL_FILES:-0}" = 1 ]; then
  work="$root/build/bench-small"
  tree_args=(--small-files --size-mb 32)
fi
mkdir -p "$work"
cd "$work"
[ -x "$pack" ] || { echo "build the linux preset first: $pack is missing"; exit 1; }

if [ ! -d tree/Release ]; then
  rm -rf tree single.tar.xz
  python3 "$root/sample-app/generate_tree.py" tree/Release "${tree_args[@]}"
fi
if [ ! -f single.tar.xz ]; then
  (cd tree && tar --format=gnu --sort=name -cf - Release) | xz -9 -T1 --check=crc64 >single.tar.xz
fi
# Repacked every run: the packer's form is what is measured.
"$pack" tree/Release multi.tar.xz >/dev/null
for size in $block_sizes; do "$pack" --block-size "$size" tree/Release "multi-$size.tar.xz" >/dev/null; done

blocks() { xz --robot -l "$1" | awk -F'\t' '/^file/ {print $3}'; }
bytes() { stat -c %s "$1"; }
tar_bytes=$(xz --robot -l multi.tar.xz | awk -F'\t' '/^file/ {print $5}')
single_bytes=$(bytes single.tar.xz)
printf 'tree: %d files, %.1f MiB of tar\n' "$(find tree/Release -type f | wc -l)" "$(echo "$tar_bytes / 1048576" | bc -l)"
printf 'archives:  single-block %d bytes (%s block)\n' "$single_bytes" "$(blocks single.tar.xz)"
printf '           multi-block  %d bytes (%s blocks), %+.2f%% of single\n' "$(bytes multi.tar.xz)" \
  "$(blocks multi.tar.xz)" "$(echo "($(bytes multi.tar.xz) - $single_bytes) * 100 / $single_bytes" | bc -l)"
for size in $block_sizes; do
  printf '           %3d MiB blocks %d bytes (%s blocks), %+.2f%% of single\n' "$size" "$(bytes "multi-$size.tar.xz")" \
    "$(blocks "multi-$size.tar.xz")" "$(echo "($(bytes "multi-$size.tar.xz") - $single_bytes) * 100 / $single_bytes" | bc -l)"
done

have_wine=0
if [ -f "$wine_call" ] && [ -x /usr/lib/wine/wine64 ]; then
  have_wine=1
  source "$root/cmake/wine-env.sh"
  wine_env "$work/wine"
  wine_boot
  trap wine_stop EXIT
fi

# "wall cpu" seconds of one run of "$@" into an empty out/ (cpu: user + system of the command
# and its children).
timed() {
  rm -rf out && mkdir out
  /usr/bin/time -f '%e %U %S' -o time.txt "$@" >/dev/null
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' time.txt
}
declare -A wall cpu
record() {  # name command...
  local name=$1 w c
  shift
  read -r w c < <(timed "$@")
  wall[$name]+="$w " cpu[$name]+="$c "
}

names=(ours ours1 bsdtar xzpipe decode)
for size in $block_sizes; do names+=("ours$size"); done
[ "$have_wine" = 1 ] && names+=(wine winestart)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"
for round in $(seq "$rounds"); do
  record ours "$call" --unpack multi.tar.xz out
  if [ "$round" = 1 ]; then diff -r tree out >/dev/null || { echo "ventrel-call unpacked a different tree"; exit 1; }; fi
  record bsdtar bsdtar -xJf single.tar.xz -C out
  record xzpipe sh -c 'xz -T2 -dc multi.tar.xz | tar -xf - -C out'
  record ours1 "$call" --unpack single.tar.xz out
  record decode sh -c 'xz -T2 -dc multi.tar.xz >/dev/null'
  for size in $block_sizes; do record "ours$size" "$call" --unpack "multi-$size.tar.xz" out; done
  if [ "$have_wine" = 1 ]; then
    record wine /usr/lib/wine/wine64 "$wine_call" --unpack "Z:$work/multi.tar.xz" "Z:$work/out"
    if [ "$round" = 1 ]; then diff -r tree out >/dev/null || { echo "ventrel-call.exe unpacked a different tree"; exit 1; }; fi
    record winestart /usr/lib/wine/wine64 "$wine_call" --version-label "Z:$root/sample-app/pubspec.yaml"
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A label=([ours]="ours (multi-block)" [ours1]="ours (single-block)" [bsdtar]="bsdtar -xJf (single-block)"
  [xzpipe]="xz -T2 -dc | tar -xf - (multi)" [decode]="xz -T2 -dc >/dev/null (multi)"
  [wine]="wine ventrel-call.exe (multi)" [winestart]="wine start-up alone")
for size in $block_sizes; do label[ours$size]="ours ($size MiB blocks)"; done

# shellcheck disable=SC2086
ow=$(stat_of best ${wall[ours]}) om=$(stat_of median ${wall[ours]})
printf '\n%d interleaved rounds, seconds       best wall  median wall  best cpu   ours/it (best wall, median wall)\n' "$rounds"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  bw=$(stat_of best ${wall[$name]}) mw=$(stat_of median ${wall[$name]}) bc=$(stat_of best ${cpu[$name]})
  if [ "$name" = ours ] || [ "$name" = winestart ]; then
    printf '  %-34s %8.3f %11.3f %10.3f\n' "${label[$name]}" "$bw" "$mw" "$bc"
  else
    printf '  %-34s %8.3f %11.3f %10.3f   %6.2fx %6.2fx\n' "${label[$name]}" "$bw" "$mw" "$bc" \
      "$(ratio "$ow" "$bw")" "$(ratio "$om" "$mw")"
  fi
done
echo '  goals on 2 processors: ours <= 0.60x bsdtar, <= 1.00x the xz -T2 | tar pipe'
if [ "$have_wine" = 1 ]; then
  # shellcheck disable=SC2086
  ww=$(stat_of best ${wall[wine]}) ws=$(stat_of best ${wall[winestart]})
  printf '  wine / native: %.2fx; less Wine'"'"'s own start-up (%.3f s): %.2fx\n' "$(ratio "$ww" "$ow")" "$ws" \
    "$(ratio "$ww - $ws" "$ow")"
fi

# Peak memory. The archive is mapped, as the installer's payload is part of its mapped image: the
# pages the decoder has read and not yet given back count in the resident set too. The process's
# own (anonymous) memory is sampled from /proc while it runs.
peak() {  # archive
  rm -rf out && mkdir out
  "$call" --unpack "$1" out &
  local pid=$! anon=0 total=0 key value unit
  while [ -r "/proc/$pid/status" ]; do
    while read -r key value unit; do
      case $key in
        RssAnon:) [ "$value" -gt "$anon" ] && anon=$value ;;
        VmHWM:) total=$value ;;
      esac
    done <"/proc/$pid/status" 2>/dev/null || true
    sleep 0.01
  done
  wait "$pid"
  printf '%.1f MiB in all, %.1f MiB of its own (the rest: its code and the archive's pages not yet given back)' \
    "$(echo "$total / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)"
}
echo
echo "ours, peak resident memory (goal: at most 48 MiB)"
echo "  multi-block:  $(peak multi.tar.xz)"
echo "  single-block: $(peak single.tar.xz)"
for size in $block_sizes; do echo "  $size MiB blocks: $(peak "multi-$size.tar.xz")"; done
rm -rf out time.txt
