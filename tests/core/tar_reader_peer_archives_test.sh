#!/usr/bin/env bash
# Unpacks the small test archives of other tar readers (tests/core/tar_reader_fixtures) with
# ventrel-call --unpack and with bsdtar, and compares what comes out: the regular files (bytes and
# times) and the folders. ventrel writes nothing else (no links, devices or fifos), so bsdtar's
# other entries and its hard links are left out of the comparison.
#
#   tar_reader_peer_archives_test.sh WORKDIR FIXTURES native VENTREL_CALL
#   tar_reader_peer_archives_test.sh WORKDIR FIXTURES wine EMULATOR VENTREL_CALL.exe   (paths as Z:...)
set -uo pipefail
work=$1 fixtures=$2 mode=$3
shift 3
run=("$@")
winpath() { if [ "$mode" = wine ]; then echo "Z:$1"; else echo "$1"; fi; }

# Where ventrel's answer differs from bsdtar's on purpose: the fixture and what ventrel does.
#   same          both unpack the same files and folders (the default)
#   refused       ventrel ends with an error (bsdtar unpacks or skips the part it cannot read)
#   files         the same files; bsdtar also makes the folders of entries ventrel does not write
#   size:PATH:N   as bsdtar, except that PATH holds N bytes
#   content       the same files by size and bytes; names may differ
declare -A expected=(
  # Numbers padded with NULs are read as padded with blanks; bsdtar stops at the first NUL and
  # reads a size of 0 (the 14 bytes are NULs here).
  [libarchive-read_format_tar_timestamp_overflow]=size:tmp/f.txt:14
  # An old GNU header: bsdtar takes a size from the GNU fields after the ustar ones; Go's reader
  # and ventrel read the size field (14 bytes; the archive holds no more).
  [go-nil-uid]=size:P1050238.JPG.log:14
  # Only a symbolic link, which ventrel does not write.
  [go-gnu-multi-hdrs]=files
  # A pax header with no entry after it: both refuse it.
  [go-pax-path-hdr]=refused
  # GNU incremental dump with a sparse file.
  [go-gnu-incremental]=refused
  # Sparse files are not supported: an error rather than files with holes filled wrongly.
  [go-sparse-formats]=refused [go-gnu-sparse-big]=refused [go-pax-sparse-big]=refused
  [go-gnu-nil-sparse-data]=refused [go-gnu-nil-sparse-hole]=refused
  [go-pax-nil-sparse-data]=refused [go-pax-nil-sparse-hole]=refused
  # A pax path holding a NUL: bsdtar writes the name cut at the NUL; ventrel refuses it.
  [go-pax-nul-path]=refused
  # Broken headers, and headers of 16 GiB files without their data: bsdtar fails on them too.
  [go-neg-size]=refused [go-issue10968]=refused [go-issue11169]=refused [go-issue12435]=refused
  [go-pax-bad-hdr-file]=refused [go-writer-big]=refused [go-writer-big-long]=refused
  # A pax mtime that is not a number: bsdtar keeps the header's time; ventrel, like Go's reader,
  # refuses the header.
  [go-pax-bad-mtime-file]=refused
)

# Windows names are UTF-16: bytes that are not UTF-8 arrive as U+FFFD, where bsdtar on Linux
# keeps them.
if [ "$mode" = wine ]; then expected[go-gnu-not-utf8]=content; fi

listing() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s %T@ ' -exec sh -c 'sha1sum <"$1" | cut -c1-40' _ {} \; \) \
    -o \( -type d -printf 'd %P\n' \) | sed -E 's/^(f .* [0-9]+ -?[0-9]+)\.[0-9]+ /\1 /' | LC_ALL=C sort)
}

rm -rf "$work"
mkdir -p "$work"
failures=0
for fixture in "$fixtures"/*.tar; do
  name=$(basename "$fixture" .tar)
  want=${expected[$name]:-same}
  xz -T1 -c "$fixture" >"$work/$name.tar.xz"
  ours="$work/$name-ours" theirs="$work/$name-bsdtar"
  mkdir -p "$theirs"
  bsdtar -xf "$fixture" -C "$theirs" --no-same-owner --no-same-permissions 2>"$work/$name-bsdtar.err"
  bsdtar_status=$?
  "${run[@]}" --unpack "$(winpath "$work/$name.tar.xz")" "$(winpath "$ours")" 2>"$work/$name-ours.err" >/dev/null
  status=$?
  if [ "$want" = refused ]; then
    if [ $status -eq 0 ]; then
      echo "FAIL $name: unpacked; expected an error (bsdtar exit $bsdtar_status)"
      failures=$((failures + 1))
    else
      echo "ok   $name: refused: $(head -c 160 "$work/$name-ours.err")"
    fi
    continue
  fi
  if [ $status -ne 0 ]; then
    echo "FAIL $name: $(cat "$work/$name-ours.err") (bsdtar exit $bsdtar_status)"
    failures=$((failures + 1))
    continue
  fi
  # Hard links as bsdtar lists them ("NAME link to TARGET") are files ventrel does not write.
  paste -d '\n' <(bsdtar -tf "$fixture" 2>/dev/null) <(bsdtar -tvf "$fixture" 2>/dev/null) |
    while IFS= read -r entry && IFS= read -r long; do
      case $long in *" $entry link to "*) rm -f "$theirs/$entry" ;; esac
    done
  theirs_list=$(listing "$theirs") ours_list=$(listing "$ours")
  case $want in
    files)
      theirs_list=$(grep -a '^f ' <<<"$theirs_list")
      ours_list=$(grep -a '^f ' <<<"$ours_list")
      ;;
    content)
      theirs_list=$(grep -a '^f ' <<<"$theirs_list" | awk '{ print $(NF-2), $NF }' | LC_ALL=C sort)
      ours_list=$(grep -a '^f ' <<<"$ours_list" | awk '{ print $(NF-2), $NF }' | LC_ALL=C sort)
      ;;
    size:*)
      IFS=: read -r _ path size <<<"$want"
      if ! grep -aq "^f $path $size " <<<"$ours_list"; then
        echo "FAIL $name: $path is not $size bytes"
        failures=$((failures + 1))
        continue
      fi
      theirs_list=$(grep -av "^f $path " <<<"$theirs_list")
      ours_list=$(grep -av "^f $path " <<<"$ours_list")
      ;;
  esac
  if ! diff <(echo "$theirs_list") <(echo "$ours_list") >"$work/$name.diff"; then
    echo "FAIL $name: the unpacked trees differ (< bsdtar, > ventrel)"
    cat "$work/$name.diff"
    failures=$((failures + 1))
    continue
  fi
  echo "ok   $name: $(wc -l <<<"$ours_list") entries compared with bsdtar ($want)"
done
[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
