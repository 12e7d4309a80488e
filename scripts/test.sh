#!/usr/bin/env bash
# Builds both targets and runs every test: the Linux host build natively, the Windows exe's tests
# under Wine in a prefix and HOME of this run's own. Ends with one line per stage (its time and
# outcome) and ctest's summary lines, also when a stage fails: the run stops there, with that
# stage's status.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
started=$SECONDS
logs=$(mktemp -d)
stages=()

summary() {
  local status=$?
  echo
  echo "== summary"
  local line
  for line in "${stages[@]}"; do echo "$line"; done
  local log
  for log in "$logs"/ctest-*.log; do
    [ -e "$log" ] || continue
    echo "-- $(basename "$log" .log | sed 's/^ctest-//'): ctest"
    grep -E '^[0-9]+% tests passed|^Total Test time|^The following tests|^[[:space:]]+[0-9]+ - ' "$log" || true
  done
  if [ "$status" = 0 ]; then
    echo "== all tests passed in $((SECONDS - started)) s"
  else
    echo "== FAILED (exit $status) after $((SECONDS - started)) s"
  fi
  rm -rf "$logs"
}
trap summary EXIT

# stage NAME COMMAND...: runs the command (a function runs with errexit, as a script would),
# notes its time and outcome; a failure ends the run.
stage() {
  local name=$1 t=$SECONDS status=0
  shift
  echo "== $name"
  "$@" &
  wait $! || status=$?
  if [ "$status" = 0 ]; then
    stages+=("$(printf '   ok  %-20s %5d s' "$name" $((SECONDS - t)))")
  else
    stages+=("$(printf ' FAIL  %-20s %5d s  (exit %d)' "$name" $((SECONDS - t)) "$status")")
    exit "$status"
  fi
}

# ctest with its output kept for the summary. The Linux tests' temp files, the run logs of the
# programs they start among them, go into a folder of this run's own that goes with it, not into
# /tmp. The Windows programs write theirs into the test prefix's own temp folder, so the Wine
# processes keep the environment the prefix's wineserver was started with.
run_ctest() {  # run_ctest PRESET
  local temp status=0
  temp=$(mktemp -d)
  if [ "$1" = linux ]; then
    TMPDIR=$temp ctest --preset "$1" -j "$jobs" 2>&1 | tee "$logs/ctest-$1.log" || status=$?
  else
    ctest --preset "$1" -j "$jobs" 2>&1 | tee "$logs/ctest-$1.log" || status=$?
  fi
  rm -rf "$temp"
  return "$status"
}

build() {  # build PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

windows_tests() {
  export VENTREL_WINE_ROOT="$PWD/build/windows/wine"
  rm -rf "$VENTREL_WINE_ROOT"
  source cmake/wine-env.sh
  wine_env "$VENTREL_WINE_ROOT"
  wine_boot
  trap wine_stop EXIT
  run_ctest windows
}

stage setup bash scripts/setup.sh
stage "linux build" build linux
stage "linux tests" run_ctest linux
stage "fuzz" bash fuzz/run.sh 20
stage "windows build" build windows
stage "windows tests" windows_tests
stage "reproducible" bash scripts/reproducible.sh
