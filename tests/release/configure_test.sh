#!/usr/bin/env bash
# What a release engineer sees when configuring and building the Windows installer, in build
# folders of their own:
#   - without the dependency sources, one line says to run scripts/setup.sh;
#   - the configure names what it packs (the release folder) and the manifest and line its version
#     comes from; the dependencies' own build files print no warnings, so "Signing: off" stands out;
#   - a manifest given without a version (naming the lines passed over), with one that is no
#     release version, or whose first version: line is a nested key before the top-level one or
#     lies in a block scalar, fails the configure naming the manifest and the lines; a manifest
#     saved with a byte-order mark gives the version of its first line, and is embedded without
#     the mark;
#   - a configure that fails (a misspelt release folder, such a manifest) and a build that fails (a
#     wrong release folder, the parent of the real one, named in the message) leave none of the exe,
#     report, notices, SBOM and ventrel-call of an earlier build;
#   - an environment variable that differs from the cached value wins, says so, and is kept;
#   - a build whose sources changed removes those files before it compiles anything.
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
# The test's own inputs must decide, not the environment it was started from.
unset VENTREL_RELEASE_DIR VENTREL_PAYLOAD VENTREL_APP_MANIFEST VENTREL_PACK_THREADS
configure() {  # configure NAME -D...: configures the windows build folder NAME; output in NAME.log
  local name=$1; shift
  cmake -S "$source_dir" -B "$work/${name%%.*}" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" "$@" >"$work/$name.log" 2>&1
}
# What an earlier build of the folder made from its payload.
outputs=(ventrel-setup.exe ventrel-setup.report.json ventrel-setup.notices.txt ventrel-setup.cdx.json tools/ventrel-call.exe)
plant_outputs() {  # plant_outputs FOLDER
  mkdir -p "$1/tools" && for output in "${outputs[@]}"; do printf 'earlier\n' >"$1/$output"; done
}
expect_outputs_gone() {  # expect_outputs_gone FOLDER WHAT
  local output
  for output in "${outputs[@]}"; do [ -e "$1/$output" ] && fail "$2 left the earlier $output"; done
}
# The CMake error text of a log on one line, as CMake wraps it over several.
error_text() { sed -n '/CMake Error/,$p' "$1" | tr -s ' \n' ' '; }

# --- no dependency sources ----------------------------------------------------------------------
missing=/nonexistent  # short enough for CMake to print the message on one line
if configure no-deps -DVENTREL_DEPS_SRC=$missing; then
  fail "configured without the dependency sources"
fi
grep -q "^  Dependency sources missing ($missing): run scripts/setup.sh first$" "$work/no-deps.log" ||
  fail "no one line saying to run scripts/setup.sh: $(cat "$work/no-deps.log")"
grep -q "add_subdirectory given source" "$work/no-deps.log" && fail "CMake's own complaint still shows"

# --- a release of one's own: what is packed, and the version from which line ---------------------
release=$work/release
mkdir -p "$release/data" "$work/other/data" "$work/parent/$release_folder/data"
for folder in "$release" "$work/other" "$work/parent/$release_folder"; do
  printf 'MZ' >"$folder/$executable"
  printf 'data' >"$folder/data/app.so"
done
printf 'name: orbi\nversion: "4.2.0+17" # the release\n' >"$work/pubspec.yaml"
printf 'name: orbi\ndescription: no version here\n' >"$work/no-version.yaml"
printf 'name: orbi\nversion: latest\n' >"$work/bad-version.yaml"
printf 'name: orbi\nVersion: 4.2.0\nversion:\n' >"$work/passed-over.yaml"
printf 'name: orbi\ndependencies:\n  quillo_core:\n    version: 1.2.3\nversion: 4.2.0\n' >"$work/nested.yaml"
printf 'name: orbi\ndescription: |\n  version: 9.9.9 was the first\nversion: 4.2.0\n' >"$work/block.yaml"
printf '\xEF\xBB\xBFversion: 4.2.0\nname: orbi\n' >"$work/bom.yaml"
build=$work/build
if configure build -DVENTREL_APP_MANIFEST="$work/pubspec.yaml" -DVENTREL_RELEASE_DIR="$release"; then
  grep -qxF -- "-- Payload: the release folder $release, packed as $release_folder/" "$work/build.log" ||
    fail "no line naming the release folder packed: $(grep Payload "$work/build.log")"
  grep -qxF -- "-- Version: v4.2.0, from $work/pubspec.yaml line 2: version: \"4.2.0+17\" # the release" "$work/build.log" ||
    fail "no line naming the version, manifest and line: $(grep Version "$work/build.log")"
  grep -q "^-- Signing: off" "$work/build.log" || fail "no signing line"
  if grep -nE "CMake (Deprecation )?Warning|warning" "$work/build.log"; then fail "the configure printed the warnings above"; fi
else
  fail "the configure failed: $(tail -20 "$work/build.log")"
fi

# --- configures that fail leave nothing of an earlier build ---------------------------------------
# case: name | -D options | what the error says
while IFS='|' read -r name options says; do
  plant_outputs "$build"
  eval "set -- $options"
  if configure "build.$name" "$@"; then
    fail "$name: the configure went through"
  else
    error_text "$work/build.$name.log" | grep -qF -- "$says" || fail "$name: the error does not say '$says': $(error_text "$work/build.$name.log")"
  fi
  expect_outputs_gone "$build" "$name"
done <<EOF
misspelt-release|-DVENTREL_RELEASE_DIR="$work/relaese"|VENTREL_RELEASE_DIR is not a folder: $work/relaese
no-version|-DVENTREL_RELEASE_DIR="$release" -DVENTREL_APP_MANIFEST="$work/no-version.yaml"|VENTREL_APP_MANIFEST: the manifest $work/no-version.yaml has no version: line with a value, so the installer would register the fallback v0.1.0
bad-version|-DVENTREL_APP_MANIFEST="$work/bad-version.yaml"|VENTREL_APP_MANIFEST: the manifest $work/bad-version.yaml gives the version label vlatest (line 2: version: latest), which is not v and a version
passed-over|-DVENTREL_APP_MANIFEST="$work/passed-over.yaml"|(such as version: 4.2.0+17); passed over: line 2 (Version: 4.2.0) is not written version: (in lower case, the colon right after the word); line 3 (version:) gives no value
nested|-DVENTREL_APP_MANIFEST="$work/nested.yaml"|VENTREL_APP_MANIFEST: the manifest $work/nested.yaml gives its first version: line with a value, line 4 ( version: 1.2.3), indented (a nested key), so the installer would register v1.2.3, not v4.2.0 of the top-level line 5 (version: 4.2.0): move that line above line 4
block|-DVENTREL_APP_MANIFEST="$work/block.yaml"|VENTREL_APP_MANIFEST: the manifest $work/block.yaml gives its first version: line with a value, line 3 ( version: 9.9.9 was the first), inside the block text that line 2 (description: |) begins, so the installer would register v9.9.9 was the first: give the release's version: line at the top level, above line 2
EOF

# --- the environment against the cache: the one given last wins, and stays ----------------------
if VENTREL_RELEASE_DIR=$work/other configure build.environment -DVENTREL_APP_MANIFEST="$work/pubspec.yaml"; then
  grep -qF -- "-- VENTREL_RELEASE_DIR: the environment's $work/other replaces $release (cached or given with -D)" \
    "$work/build.environment.log" || fail "no line saying the environment replaces the cached folder: $(grep VENTREL_RELEASE_DIR "$work/build.environment.log")"
  grep -qxF -- "-- Payload: the release folder $work/other, packed as $release_folder/" "$work/build.environment.log" ||
    fail "the environment's folder is not the one packed: $(grep Payload "$work/build.environment.log")"
else
  fail "the configure with the environment failed: $(tail -20 "$work/build.environment.log")"
fi
configure build.kept || fail "the configure without inputs failed: $(tail -20 "$work/build.kept.log")"
grep -qxF -- "-- Payload: the release folder $work/other, packed as $release_folder/" "$work/build.kept.log" ||
  fail "the environment's folder, given last, was not kept: $(grep Payload "$work/build.kept.log")"
grep -q "VENTREL_RELEASE_DIR:" "$work/build.kept.log" && fail "a line about the environment without one"
# Given together, the environment wins over -D as well: the same command gives the same build.
for round in 1 2; do
  VENTREL_RELEASE_DIR=$work/other configure "build.both-$round" -DVENTREL_RELEASE_DIR="$release" ||
    fail "the configure with both failed"
  grep -qxF -- "-- Payload: the release folder $work/other, packed as $release_folder/" "$work/build.both-$round.log" ||
    fail "round $round: -D and the environment together did not give the environment's folder"
done

# --- a build that fails leaves nothing of an earlier build ----------------------------------------
if configure build.parent -DVENTREL_RELEASE_DIR="$work/parent"; then
  plant_outputs "$build"
  if cmake --build "$build" --target ventrel_payload_file >"$work/parent-build.log" 2>&1; then
    fail "a build packed the parent of the release folder"
  fi
  grep -qF "ventrel-pack: $work/parent holds a folder $release_folder of its own: give that folder, $work/parent/$release_folder, as the release folder" \
    "$work/parent-build.log" || fail "no message naming the folder: $(tail -5 "$work/parent-build.log")"
  expect_outputs_gone "$build" "the failed build"
else
  fail "the configure failed: $(tail -20 "$work/build.parent.log")"
fi

# --- a build after a change to the program leaves nothing of an earlier build ---------------------
# Before anything is compiled, a build whose sources are new to the folder (as after any change)
# removes what an earlier build made, so a compile that then fails leaves none of it; a build with
# nothing changed keeps it.
if configure build.sources -DVENTREL_RELEASE_DIR="$release" -DVENTREL_APP_MANIFEST="$work/pubspec.yaml"; then
  plant_outputs "$build"
  cmake --build "$build" --target ventrel_release_outputs_sources_seen >"$work/sources-build.log" 2>&1 ||
    fail "the step before compiling failed: $(tail -5 "$work/sources-build.log")"
  expect_outputs_gone "$build" "a build after its sources changed"
  plant_outputs "$build"
  cmake --build "$build" --target ventrel_release_outputs_sources_seen >>"$work/sources-build.log" 2>&1
  for output in "${outputs[@]}"; do
    [ -e "$build/$output" ] || fail "a build with nothing changed removed $output"
  done
else
  fail "the configure failed: $(tail -20 "$work/build.sources.log")"
fi

# --- a manifest saved with a byte-order mark: its first line counts, and the mark is not embedded --
if configure build.bom -DVENTREL_APP_MANIFEST="$work/bom.yaml" -DVENTREL_RELEASE_DIR="$release"; then
  grep -qxF -- "-- Version: v4.2.0, from $work/bom.yaml line 1: version: 4.2.0" "$work/build.bom.log" ||
    fail "the byte-order mark hid the first line: $(grep Version "$work/build.bom.log")"
  if cmake --build "$build" --target ventrel_embedded >"$work/bom-build.log" 2>&1; then
    # The manifest's bytes as they were assembled into the program, found in the object file.
    python3 - "$build" <<'PY' || fail "the manifest embedded is not the manifest without its byte-order mark"
import glob, sys
objects = glob.glob(f"{sys.argv[1]}/payload/CMakeFiles/ventrel_embedded.dir/embedded_data.S.obj")
data = open(objects[0], "rb").read()
assert b"version: 4.2.0\nname: orbi\n\x00" in data, "the manifest is not embedded"
assert b"\xef\xbb\xbfversion:" not in data, "the byte-order mark is embedded"
PY
  else
    fail "building the embedded manifest failed: $(tail -5 "$work/bom-build.log")"
  fi
else
  fail "the configure with a byte-order mark failed: $(error_text "$work/build.bom.log")"
fi

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "configure: all checks passed"
rm -rf "$work"
