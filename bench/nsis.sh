#!/usr/bin/env bash
# Ours beside NSIS 3 under Wine: the same ~64 MB release tree (sample-app/generate_tree.py)
# installed fresh and as an update, in interleaved rounds:
#   nsis fresh      the NSIS installer (64-bit stub, solid lzma) into an empty folder
#   nsis update     the same again over it: RMDir /r of the old folder first, then extracted
#   LABEL fresh     ventrel-call.exe perform_install, built with the tree as its embedded payload
#                   (what the installer runs), into an empty folder
#   LABEL update    the same again over it: unpacked beside the old version, swapped in, the old
#                   version removed
# Both write their shortcuts and registry entries as well (NSIS: desktop and Start-menu links, an
# uninstall key and an uninstaller). Prints, per run, the best and median wall seconds, the user +
# system CPU seconds of the installer's process and the CPU seconds of the wineserver while it
# ran, and ours / NSIS. Not a test: nothing here passes or fails on the figures.
#
#   bench/nsis.sh [ROUNDS] [LABEL=SOURCE_DIR ...]
#        default 3 rounds, one build of this checkout labelled "ours". Each SOURCE_DIR (a checkout
#        of this project, e.g. an older commit's tree from git archive) is built for Windows in
#        build/bench/nsis/LABEL with the tree embedded, so that versions can be compared.
#
# Needs Debian's nsis (makensis and its amd64-unicode stubs: this Wine has no 32-bit side):
# apt-get install nsis. The machine may be shared: the script prints its load; compare CPU times,
# and ratios from the same round, rather than wall times across runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/stats.sh
source "$root/bench/stats.sh"
# shellcheck source=cmake/wine-env.sh
source "$root/cmake/wine-env.sh"
rounds=${1:-3}
shift || true
builds=()
for build in "$@"; do builds+=("${build%%=*}=$(cd "${build#*=}" && pwd)"); done
[ ${#builds[@]} -gt 0 ] || builds=("ours=$root")
work="$root/build/bench/nsis"
mkdir -p "$work"
cd "$work"
command -v makensis >/dev/null || { echo "makensis is missing: apt-get install nsis"; exit 1; }
[ -f /usr/share/nsis/Stubs/lzma_solid-amd64-unicode ] || { echo "this nsis has no 64-bit stub"; exit 1; }
[ -x "$WINE" ] || { echo "Wine is missing: $WINE"; exit 1; }

if [ ! -d tree/Release ]; then
  rm -rf tree
  python3 "$root/sample-app/generate_tree.py" tree/Release
fi
printf 'tree: %d files, %d folders, %.1f MiB\n' "$(find tree/Release -type f | wc -l)" \
  "$(find tree/Release -type d | wc -l)" "$(echo "$(du -sb tree/Release | cut -f1) / 1048576" | bc -l)"

# --- the installers --------------------------------------------------------------------------
cat >setup.nsi <<'EOF'
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
Name "Tovani"
OutFile "nsis-setup.exe"
RequestExecutionLevel user
SilentInstall silent
InstallDir "$LOCALAPPDATA\Programs\tovani"
Section
  RMDir /r "$INSTDIR\Release"
  SetOutPath "$INSTDIR\Release"
  File /r "tree\Release\*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$DESKTOP\Tovani.lnk" "$INSTDIR\Release\quillo.exe"
  CreateDirectory "$SMPROGRAMS\Tovani"
  CreateShortCut "$SMPROGRAMS\Tovani\Tovani.lnk" "$INSTDIR\Release\quillo.exe"
  WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovani" "DisplayName" "Tovani"
  WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovani" "UninstallString" "$INSTDIR\uninstall.exe"
SectionEnd
Section "Uninstall"
  RMDir /r "$INSTDIR"
SectionEnd
EOF
if [ ! -f nsis-setup.exe ] || [ setup.nsi -nt nsis-setup.exe ]; then
  makensis -V1 setup.nsi
fi

declare -A call
labels=()
for build in "${builds[@]}"; do
  label=${build%%=*} source=${build#*=}
  labels+=("$label")
  out="$work/$label"
  # Configured once; built every run, so that the exe is the source's as it is now.
  echo "building $label's ventrel-call.exe from $source with the tree embedded"
  mkdir -p "$out"
  { { [ -f "$out/CMakeCache.txt" ] || cmake -S "$source" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake" -DVENTREL_RELEASE_DIR="$work/tree/Release"; } &&
    cmake --build "$out" --target ventrel-call -j2; } >"$out/build.log" 2>&1 || { tail -20 "$out/build.log"; exit 1; }
  call[$label]="$out/tools/ventrel-call.exe"
done
printf 'installers: nsis-setup.exe %d bytes' "$(stat -c %s nsis-setup.exe)"
for label in "${labels[@]}"; do printf ', %s ventrel-call.exe %d bytes' "$label" "$(stat -c %s "${call[$label]}")"; done
echo

# --- Wine, with a wineserver of this script's own (its CPU is read from /proc) ---------------------
wine_env "$work/wine"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -f -p &
server=$!
trap wine_stop EXIT
"$WINE" wineboot -i >/dev/null 2>&1
ticks=$(getconf CLK_TCK)
server_cpu() { awk -v t="$ticks" '{printf "%.3f\n", ($14 + $15) / t}' "/proc/$server/stat"; }
win() { echo "Z:${1//\//\\}"; }

declare -A wall cpu server_time
# run NAME COMMAND...: one timed run; the installer's answer must say it succeeded.
run() {
  local name=$1 before after w u s
  shift
  before=$(server_cpu)
  /usr/bin/time -f '%e %U %S' -o time.txt "$@" >answer.txt 2>&1 || { echo "$name failed: $(cat answer.txt)"; exit 1; }
  after=$(server_cpu)
  read -r w u s <time.txt
  wall[$name]+="$w " cpu[$name]+="$(echo "$u + $s" | bc -l) " server_time[$name]+="$(echo "$after - $before" | bc -l) "
}
nsis() { run "nsis $1" "$WINE" nsis-setup.exe /S "/D=$(win "$work/nsis-dest")"; }
ours() {  # ours LABEL fresh|update
  run "$1 $2" "$WINE" "${call[$1]}" perform_install "{\"installPath\":\"$(win "$work/$1-dest" | sed 's/\\/\\\\/g')\"}"
  grep -q '^ok ' answer.txt || { echo "$1 $2: $(cat answer.txt)"; exit 1; }
}
same_tree() { diff -r tree/Release "$1" >/dev/null || { echo "$1 differs from the tree"; exit 1; }; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"
for round in $(seq "$rounds"); do
  rm -rf nsis-dest
  nsis fresh
  nsis update
  [ "$round" = 1 ] && same_tree nsis-dest/Release
  for label in "${labels[@]}"; do
    rm -rf "$label-dest"
    ours "$label" fresh
    ours "$label" update
    if [ "$round" = 1 ]; then
      # The install path holds the application's folder: Release, uninstall.bat, and no old version.
      folder=$(find "$label-dest" -mindepth 1 -maxdepth 1 -type d)
      same_tree "$folder/Release"
      left=$(find "$folder" -mindepth 1 -maxdepth 1 ! -name Release ! -name uninstall.bat -printf '%f ')
      [ -z "$left" ] || echo "note: $label left beside Release: $left"
    fi
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

names=("nsis fresh" "nsis update")
for label in "${labels[@]}"; do names+=("$label fresh" "$label update"); done
printf '\n%d interleaved rounds, seconds   best wall  median wall   best cpu  median cpu  wineserver cpu (median)\n' "$rounds"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  printf '  %-28s %9.3f %12.3f %10.3f %11.3f %15.3f\n' "$name" "$(stat_of best ${wall[$name]})" \
    "$(stat_of median ${wall[$name]})" "$(stat_of best ${cpu[$name]})" "$(stat_of median ${cpu[$name]})" \
    "$(stat_of median ${server_time[$name]})"
done
echo
echo "ours / NSIS (medians)        wall    cpu   wineserver cpu   cpu + wineserver cpu"
for label in "${labels[@]}"; do
  for kind in fresh update; do
    # shellcheck disable=SC2086
    ow=$(stat_of median ${wall[$label $kind]}) oc=$(stat_of median ${cpu[$label $kind]}) os=$(stat_of median ${server_time[$label $kind]})
    # shellcheck disable=SC2086
    nw=$(stat_of median ${wall[nsis $kind]}) nc=$(stat_of median ${cpu[nsis $kind]}) ns=$(stat_of median ${server_time[nsis $kind]})
    printf '  %-24s %6.2fx %6.2fx %12.2fx %17.2fx\n' "$label $kind" "$(ratio "$ow" "$nw")" "$(ratio "$oc" "$nc")" \
      "$(ratio "$os" "$ns")" "$(ratio "$oc + $os" "$nc + $ns")"
  done
done
echo '  goal: an update costs no more CPU than NSIS'"'"'s (remove first, then extract)'
rm -f time.txt answer.txt
