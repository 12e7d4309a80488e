#!/usr/bin/env bash
# Unpacks archives made by GNU tar (every --format) and by bsdtar with ventrel-call --unpack and
# checks that the tree that comes out is the one that went in: names (long and non-ASCII),
# bytes and modification times.
#
#   payload_oracle_test.sh WORKDIR native VENTREL_CALL
#   payload_oracle_test.sh WORKDIR wine EMULATOR VENTREL_CALL.exe   (paths handed over as Z:...)
set -euo pipefail
work=$1 mode=$2
shift 2
run=("$@")
winpath() { if [ "$mode" = wine ]; then echo "Z:$1"; else echo "$1"; fi; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The tree: a release folder with an entry path over 100 bytes, non-ASCII names, an empty file,
# an empty folder, compressible and incompressible data, each file with its own time.
src=src/Release
long_dir="$src/data/$(printf 'd%.0s' {1..60})"
mkdir -p "$src/data/assets/图标" "$long_dir" "$src/data/empty-folder"
head -c 40000 /dev/urandom >"$src/quillo.exe"
seq 1 20000 >"$src/libquillo.dll"
head -c 700000 /dev/urandom >"$src/data/big.bin"
printf 'png bytes' >"$src/data/assets/图标/画像 ü.png"
: >"$src/data/empty.txt"
echo '{"long": true}' >"$long_dir/$(printf 'f%.0s' {1..45}).json"
t=1000000000
while IFS= read -r -d '' f; do
  t=$((t + 86461))
  touch -h -d "@$t" "$f"
done < <(find src -type f -print0 | LC_ALL=C sort -z)

# v7 headers cannot hold the long name: that format gets the tree without it.
cp -a src src-short
rm -r "src-short/Release/data/$(basename "$long_dir")"

listing() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s %T@\n' \) -o \( -type d -printf 'd %P\n' \) \
    -o -printf 'other %P\n' | LC_ALL=C sort)
}

failures=0
check() {
  local name=$1 tree=$2
  shift 2
  (cd "$tree" && "$@") >/dev/null
  xz -6 -T1 -f "$name.tar"
  rm -rf "out-$name"
  if ! "${run[@]}" --unpack "$(winpath "$PWD/$name.tar.xz")" "$(winpath "$PWD/out-$name")"; then
    echo "FAIL $name: unpack failed"
    failures=$((failures + 1))
    return
  fi
  if ! diff <(listing "$tree") <(listing "out-$name") || ! diff -r "$tree" "out-$name"; then
    echo "FAIL $name: the unpacked tree differs"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

check gnu-v7 src-short tar --format=v7 -cf "$PWD/gnu-v7.tar" Release
for format in ustar gnu oldgnu pax; do
  check "gnu-$format" src tar --format=$format -cf "$PWD/gnu-$format.tar" Release
done
check bsdtar src bsdtar -cf "$PWD/bsdtar.tar" Release
check bsdtar-gnutar src bsdtar --format=gnutar -cf "$PWD/bsdtar-gnutar.tar" Release

# The command line: errors go to stderr with exit status 1; the label goes to stdout.
head -c 3000 gnu-pax.tar.xz >cut.tar.xz
if "${run[@]}" --unpack "$(winpath "$PWD/cut.tar.xz")" "$(winpath "$PWD/out-cut")" 2>err.txt; then
  echo "FAIL a cut stream was unpacked without an error"
  failures=$((failures + 1))
elif ! grep -q 'truncated xz stream' err.txt; then
  echo "FAIL a cut stream gave: $(cat err.txt)"
  failures=$((failures + 1))
fi
printf 'name: quillo\r\nversion: 3.0.16+2204\r\n' >manifest.yaml
label=$("${run[@]}" --version-label "$(winpath "$PWD/manifest.yaml")")
if [ "$label" != v3.0.16 ]; then
  echo "FAIL --version-label printed '$label'"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "all archives unpacked to the same tree"
exit "$failures"
