#!/usr/bin/env bash
# Builds the installer for both targets and starts the Linux host build. With a display it opens
# in a window; without one it runs a real install through the page on a virtual display, into a
# scratch profile, and prints where everything went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null && cmake --build --preset linux
cmake --preset windows >/dev/null && cmake --build --preset windows
echo "Windows installer: $PWD/build/windows/ventrel-setup.exe"
if [ -n "${DISPLAY:-}" ]; then
  exec build/linux/ventrel-setup
fi
echo "No display: installing through the page on a virtual display."
# The application's names as the build defined them (cmake/identity.cmake), for the test's checks.
while IFS= read -r line; do
  export "${line%%:*}=${line#*=}"
done < <(grep -E '^VENTREL_APP_(NAME|FOLDER|RELEASE_FOLDER|EXECUTABLE|PIPE|RECORD_FILE|UNINSTALL_KEY|LINK_NAME):' build/linux/CMakeCache.txt)
VENTREL_E2E_KEEP=1 exec bash tests/product/product_e2e.sh build/linux/ventrel-setup \
  "build/linux/sample-app/$VENTREL_APP_EXECUTABLE" build/linux/tests/product/ventrel_clipboard_text \
  build/linux/artifacts/run
