#!/usr/bin/env bash
# What a release engineer sees when configuring and building the Windows installer, in fresh build
# folders of their own:
#   - without the dependency sources, one line says to run scripts/setup.sh;
#   - the dependencies' own build files print no warnings, so "Signing: off" stands out;
#   - a manifest without a version line configures with the fallback version, said in one line;
#   - a wrong release folder (the parent of the real one) fails the build with a message naming
#     the folder, and the exe, report, notices and SBOM of an earlier build are gone with it.
#
# usage: configure_test.sh SOURCE_DIR WORK_DIR GENERATOR
# The application's names come from the build's identity (VENTREL_APP_* set by ctest).
set -uo pipefail
source_dir=$1 work=$(realpath -m "$2") generator=$3
release_folder=${VENTREL_APP_RELEASE_FOLDER:?is not set (run through ctest)}
executable=${VENTREL_APP_EXECUTABLE:?is not set (run through ctest)}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1
configure() {  # configure NAME -D...: a fresh windows build folder; output in NAME.log
  local name=$1; shift
  cmake -S "$source_dir" -B "$work/$name" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" "$@" >"$work/$name.log" 2>&1
}

# --- no dependency sources ----------------------------------------------------------------------
missing=/nonexistent  # short enough for CMake to print the message on one line
if configure no-deps -DVENTREL_DEPS_SRC=$missing; then
  fail "configured without the dependency sources"
fi
grep -q "^  Dependency sources missing ($missing): run scripts/setup.sh first$" "$work/no-deps.log" ||
  fail "no one line saying to run scripts/setup.sh: $(cat "$work/no-deps.log")"
grep -q "add_subdirectory given source" "$work/no-deps.log" && fail "CMake's own complaint still shows"

# --- a manifest without a version line and a wrong release folder -------------------------------
printf 'name: orbi\ndescription: no version here\n' >"$work/pubspec.yaml"
mkdir -p "$work/parent/$release_folder/data"
printf 'MZ' >"$work/parent/$release_folder/$executable"
printf 'data' >"$work/parent/$release_folder/data/app.so"
if configure wrong -DVENTREL_APP_MANIFEST="$work/pubspec.yaml" -DVENTREL_RELEASE_DIR="$work/parent"; then
  [ "$(grep -c "^-- Version: " "$work/wrong.log")" = 1 ] &&
    grep -q "^-- Version: v0.1.0, the fallback: $work/pubspec.yaml has no version: line$" "$work/wrong.log" ||
    fail "no one line about the fallback version: $(grep Version "$work/wrong.log")"
  grep -q "^-- Signing: off" "$work/wrong.log" || fail "no signing line"
  if grep -nE "CMake (Deprecation )?Warning|warning" "$work/wrong.log"; then fail "the configure printed the warnings above"; fi

  # What an earlier build left; the failed one must not leave them to describe an exe it did not make.
  printf 'earlier exe' >"$work/wrong/ventrel-setup.exe"
  printf '{"signature": {"signed": true}}\n' >"$work/wrong/ventrel-setup.report.json"
  printf 'earlier notices\n' >"$work/wrong/ventrel-setup.notices.txt"
  printf '{"bomFormat": "CycloneDX"}\n' >"$work/wrong/ventrel-setup.cdx.json"
  if cmake --build "$work/wrong" --target ventrel_payload_file >"$work/wrong-build.log" 2>&1; then
    fail "a build packed the parent of the release folder"
  fi
  grep -qF "ventrel-pack: $work/parent holds a folder $release_folder of its own: give that folder, $work/parent/$release_folder, as the release folder" \
    "$work/wrong-build.log" || fail "no message naming the folder: $(tail -5 "$work/wrong-build.log")"
  [ -e "$work/wrong/ventrel-setup.exe" ] && fail "the earlier exe was left after the failed build"
  [ -e "$work/wrong/ventrel-setup.report.json" ] && fail "the earlier report was left after the failed build"
  [ -e "$work/wrong/ventrel-setup.notices.txt" ] && fail "the earlier notices were left after the failed build"
  [ -e "$work/wrong/ventrel-setup.cdx.json" ] && fail "the earlier SBOM was left after the failed build"
else
  fail "the configure failed: $(tail -20 "$work/wrong.log")"
fi

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "configure: all checks passed"
rm -rf "$work"
