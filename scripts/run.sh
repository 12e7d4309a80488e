#!/usr/bin/env bash
# Builds the installer for both targets and starts the Linux host build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null && cmake --build --preset linux
cmake --preset windows >/dev/null && cmake --build --preset windows
echo "Windows installer: $PWD/build/windows/ventrel-setup.exe"
if [ -x build/linux/ventrel-setup ]; then
  exec build/linux/ventrel-setup
fi
