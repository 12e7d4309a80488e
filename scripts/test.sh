#!/usr/bin/env bash
# Builds both targets and runs every test: the Linux host build natively, the Windows exe's tests
# under Wine in a prefix and HOME of this run's own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
started=$SECONDS

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
echo "== linux: built in $((SECONDS - started)) s"
t=$SECONDS
ctest --preset linux -j "$jobs"
echo "== linux: tested in $((SECONDS - t)) s"

t=$SECONDS
bash fuzz/run.sh 20
echo "== fuzz: tar reader fuzzed in $((SECONDS - t)) s"

t=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "== windows: built in $((SECONDS - t)) s"

t=$SECONDS
export VENTREL_WINE_ROOT="$PWD/build/windows/wine"
rm -rf "$VENTREL_WINE_ROOT"
source cmake/wine-env.sh
wine_env "$VENTREL_WINE_ROOT"
wine_boot
trap wine_stop EXIT
ctest --preset windows -j "$jobs"
echo "== windows: tested in $((SECONDS - t)) s"

t=$SECONDS
bash scripts/reproducible.sh
echo "== reproducible: checked in $((SECONDS - t)) s"
echo "== all tests passed in $((SECONDS - started)) s"
