#!/usr/bin/env bash
# An installer for another application, built from the same sources with other names: a second
# Linux build folder configured with another display name and another executable builds only the
# installer, its sample application and the test's clipboard reader, checks that its page module
# carries the other name, and runs the whole-product window test (product_e2e.sh) of that build,
# which installs, closes a running copy through the other pipe and checks every file on disk by the
# other names. Nothing the installer writes outside the release folder may still carry this build's own names.
#
# usage: other_identity_e2e.sh SOURCE_DIR WORK_DIR CMAKE_GENERATOR
#   the VENTREL_APP_* variables (set by ctest) are this build's names, the ones that must not show
set -euo pipefail

source_dir=$(realpath "$1")
work=$(realpath -m "$2")
generator=$3
: "${VENTREL_APP_NAME:?run through ctest}" "${VENTREL_APP_FOLDER:?}" "${VENTREL_APP_EXECUTABLE:?}"
: "${VENTREL_APP_RELEASE_FOLDER:?}"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The other application. Its names differ from the default ones in every part.
name=Orbi
executable=lumen.exe
build="$work/build"
if [ "$name" = "$VENTREL_APP_NAME" ] || [ "$executable" = "$VENTREL_APP_EXECUTABLE" ]; then
  fail "this build already uses the other names"
fi

mkdir -p "$work"
cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DVENTREL_APP_NAME="$name" -DVENTREL_APP_EXECUTABLE="$executable" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j"$(nproc)" --target ventrel-setup ventrel_sample_quillo ventrel_clipboard_text >"$work/build.log" ||
  { tail -50 "$work/build.log"; fail "build"; }

# The generated names: the page's module and the header, both from the other definition.
module="$build/generated/page/identity.js"
grep -qxF "export const displayName = \"$name\";" "$module" || fail "the page module does not carry $name"
grep -qxF "export const linkName = \"$name\";" "$module" || fail "the page module's link name is not $name"
grep -qF "kExecutable[] = \"$executable\";" "$build/generated/identity.h" || fail "the header does not name $executable"
[ -x "$build/sample-app/$executable" ] || fail "the sample application is not built as $executable"
# The installer's page table holds the module (as the page imports it).
grep -qF '"/identity.js"' "$build/shell/gtk/ventrel-setup_page_files.cpp" || fail "the page table lacks /identity.js"

# The whole product in a window, by the other build's own test with the other build's names; the
# scratch profile is kept for the look below.
output="$work/product_e2e.log"
status=0
VENTREL_E2E_KEEP=1 ctest --test-dir "$build" -R '^product_e2e$' -V --timeout 900 >"$output" 2>&1 || status=$?
cat "$output"
profile=$(sed -n 's/^.*scratch profile kept in \(.*\)$/\1/p' "$output" | tail -n1)
[ -n "$profile" ] && trap 'rm -rf "$profile"' EXIT
[ "$status" = 0 ] || fail "the whole-product test of the $name build"
[ -n "$profile" ] || fail "the whole-product test kept no profile"
[ -d "$profile" ] || fail "the kept profile $profile is not there"

# Everything written outside the payload's own release folder (script, registry, record, links)
# speaks of the other application only.
folder="$profile/apps folder/orbi"
[ -f "$folder/$VENTREL_APP_RELEASE_FOLDER/$executable" ] || fail "$executable is not under $folder"
leftovers=$(grep -rlaF -e "$VENTREL_APP_NAME" -e "$VENTREL_APP_EXECUTABLE" -e "$VENTREL_APP_FOLDER" \
  --exclude-dir="$VENTREL_APP_RELEASE_FOLDER" --exclude-dir=run --exclude=installer.log --exclude='*.rgb' \
  "$profile" || true)
[ -z "$leftovers" ] || fail "files still naming $VENTREL_APP_NAME: $leftovers"
[ ! -e "$profile/home/.local/share/$VENTREL_APP_FOLDER" ] || fail "something went to the default folder"
echo "PASS: an installer for $name ($executable) installs it under its own names"
