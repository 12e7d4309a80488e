#!/usr/bin/env bash
# Unpack throughput and memory: one ~64 MB release-shaped tree packed like the payload (one xz
# stream, one block, 64 MiB dictionary, CRC64), unpacked into empty folders by ventrel-call
# --unpack, by bsdtar and by xz | GNU tar. Prints the best wall and CPU time of each over a few rounds,
# our ratio to each, and our peak RSS. Not a test: nothing here passes or fails on the figures.
#
#   bench/unpack.sh [VENTREL_CALL] [ROUNDS]   default build/linux/tools/ventrel-call, 3 rounds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
call=$(realpath "${1:-$root/build/linux/tools/ventrel-call}")
rounds=${2:-3}
work="$root/build/bench"
mkdir -p "$work"
cd "$work"

if [ ! -f tree.tar.xz ]; then
  rm -rf tree
  python3 "$root/sample-app/generate_tree.py" tree/Release
  (cd tree && tar --format=gnu --sort=name -cf - Release) >tree.tar
  xz -9 -T1 --check=crc64 -c tree.tar >tree.tar.xz
  rm tree.tar
fi
echo "archive: $(stat -c %s tree.tar.xz) bytes compressed, $(xz -lv tree.tar.xz | awk '/Uncompressed size/ {print $3, $4}') decompressed"
xz -lvv tree.tar.xz | grep -E '^ *(Blocks|Memory needed): *[0-9]' | sed 's/^ */  /' || true

# "wall cpu" seconds of one run of "$@" into an empty out/ (cpu: user + system). The machine may be
# shared: the CPU time is the steadier figure, the wall time the one the goal speaks of.
timed() {
  rm -rf out && mkdir out
  /usr/bin/time -f '%e %U %S' -o time.txt "$@" >/dev/null
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' time.txt
}
best() { printf '%s\n' "$@" | sort -g | head -n1; }
ratio() { echo "$1 / $2" | bc -l; }

ours_wall=() ours_cpu=() bsd_wall=() bsd_cpu=() gnu_wall=() gnu_cpu=()
for _ in $(seq "$rounds"); do
  read -r w c < <(timed "$call" --unpack tree.tar.xz out)
  ours_wall+=("$w") ours_cpu+=("$c")
  diff -r tree out >/dev/null || { echo "ventrel-call unpacked a different tree"; exit 1; }
  read -r w c < <(timed bsdtar -xJf tree.tar.xz -C out)
  bsd_wall+=("$w") bsd_cpu+=("$c")
  read -r w c < <(timed sh -c 'xz -dc tree.tar.xz | tar -xf - -C out')
  gnu_wall+=("$w") gnu_cpu+=("$c")
done
rm -rf out && mkdir out
rss_kb=$(/usr/bin/time -f %M "$call" --unpack tree.tar.xz out 2>&1 >/dev/null | tail -n1)
rm -rf out time.txt

ow=$(best "${ours_wall[@]}") oc=$(best "${ours_cpu[@]}")
bw=$(best "${bsd_wall[@]}") bsdcpu=$(best "${bsd_cpu[@]}")
gw=$(best "${gnu_wall[@]}") gc=$(best "${gnu_cpu[@]}")
printf 'best of %d rounds, seconds:           wall     cpu   ours/it wall   ours/it cpu\n' "$rounds"
printf '  ventrel-call --unpack          %7.3f %7.3f\n' "$ow" "$oc"
printf '  bsdtar -xJf                    %7.3f %7.3f   %6.2fx        %6.2fx   (goal: wall <= 1.00x)\n' \
  "$bw" "$bsdcpu" "$(ratio "$ow" "$bw")" "$(ratio "$oc" "$bsdcpu")"
printf '  xz -dc | tar -xf - (2 procs)   %7.3f %7.3f   %6.2fx        %6.2fx\n' \
  "$gw" "$gc" "$(ratio "$ow" "$gw")" "$(ratio "$oc" "$gc")"
# ventrel-call holds the whole archive in memory, as the installer holds its payload in its image;
# the goal is about what unpacking needs beyond that.
archive_kb=$(( $(stat -c %s tree.tar.xz) / 1024 ))
printf 'ventrel-call peak RSS: %.1f MiB, of which %.1f MiB is the archive itself; unpacking: %.1f MiB\n' \
  "$(echo "$rss_kb / 1024" | bc -l)" "$(echo "$archive_kb / 1024" | bc -l)" "$(echo "($rss_kb - $archive_kb) / 1024" | bc -l)"
printf '  (goal: 64 MiB dictionary + 16 MiB = 80 MiB)\n'
