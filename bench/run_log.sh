#!/usr/bin/env bash
# What the run's log costs the unpack: `ventrel-call --unpack` of the unpack benchmark's tree
# (~64 MB, packed as ventrel-pack packs the payload; bench/unpack.sh makes both), in interleaved
# rounds, each into an empty folder:
#   log written   the temp folder takes the log (ventrel-setup.log: head, the unpack's step, end)
#   log dropped   the temp folder is a file, so the run goes without one
#   other         a second ventrel-call given on the command line (one built from a tree without
#                 the log, say), with the log written wherever that one writes
# Prints the best and median wall and CPU seconds of each and their ratios to "log written". Not a
# test: nothing here passes or fails on the figures.
#
#   bench/run_log.sh [VENTREL_CALL] [ROUNDS] [OTHER_VENTREL_CALL]   default build/linux/tools/ventrel-call, 9 rounds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/stats.sh
source "$root/bench/stats.sh"
call=$(realpath "${1:-$root/build/linux/tools/ventrel-call}")
rounds=${2:-9}
other=${3:+$(realpath "$3")}
pack="$root/build/linux/host-tools/ventrel-pack"
work="$root/build/bench"
mkdir -p "$work"
cd "$work"
[ -x "$pack" ] || { echo "build the linux preset first: $pack is missing"; exit 1; }
if [ ! -d tree/Release ]; then
  rm -rf tree
  python3 "$root/sample-app/generate_tree.py" tree/Release
fi
[ -f multi.tar.xz ] || "$pack" tree/Release multi.tar.xz >/dev/null

rm -rf logs && mkdir -p logs/temp logs/local
touch logs/not-a-folder
export XDG_DATA_HOME="$work/logs/local"
timed() {  # TMPDIR command...
  local temp=$1
  shift
  rm -rf out && mkdir out
  TMPDIR=$temp /usr/bin/time -f '%e %U %S' -o time.txt "$@" >/dev/null
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' time.txt
}
declare -A wall cpu
record() {  # name TMPDIR command...
  local name=$1 w c
  shift
  read -r w c < <(timed "$@")
  wall[$name]+="$w " cpu[$name]+="$c "
}

names=(written dropped)
[ -n "$other" ] && names+=(other)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"
for round in $(seq "$rounds"); do
  record written "$work/logs/temp" "$call" --unpack multi.tar.xz out
  record dropped "$work/logs/not-a-folder" "$call" --unpack multi.tar.xz out
  [ -n "$other" ] && record other "$work/logs/temp" "$other" --unpack multi.tar.xz out
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f logs/temp/ventrel-setup.log ] || { echo "no log was written"; exit 1; }
echo "the log of the last written round: $(wc -c <logs/temp/ventrel-setup.log) bytes, $(wc -l <logs/temp/ventrel-setup.log) lines"

declare -A label=([written]="log written" [dropped]="log dropped" [other]="other ventrel-call")
[ -n "$other" ] && echo "other ventrel-call: $other"
# shellcheck disable=SC2086
bw0=$(stat_of best ${wall[written]}) mw0=$(stat_of median ${wall[written]}) bc0=$(stat_of best ${cpu[written]})
printf '\n%d interleaved rounds, seconds   best wall  median wall  best cpu   /written (best wall, median wall, best cpu)\n' "$rounds"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  bw=$(stat_of best ${wall[$name]}) mw=$(stat_of median ${wall[$name]}) bc=$(stat_of best ${cpu[$name]})
  printf '  %-28s %8.3f %11.3f %10.3f   %6.3fx %6.3fx %6.3fx\n' "${label[$name]}" "$bw" "$mw" "$bc" \
    "$(ratio "$bw" "$bw0")" "$(ratio "$mw" "$mw0")" "$(ratio "$bc" "$bc0")"
done
rm -rf out time.txt
