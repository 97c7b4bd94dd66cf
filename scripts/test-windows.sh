#!/usr/bin/env bash
# Cross-builds the Windows tool and its tests with MinGW-w64 and runs them under
# Wine, in a throw-away prefix with no display.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh

WINEPREFIX="$(mktemp -d /tmp/tolvane-wine.XXXXXX)"
export WINEPREFIX WINEDEBUG=-all DISPLAY=
# Wine's helper processes hold CTest's output pipe open until the wineserver
# exits; one persistent server with its streams elsewhere, stopped at the end,
# keeps every test run short.
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineserver -p >/dev/null 2>&1 </dev/null
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 </dev/null

# The Linux tool too: one test dumps a folder with both builds.
scripts/build.sh >/dev/null
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR=ON -DTOLVANE_LINUX_TOOL="$PWD/build/linux/tolvane" >/dev/null
cmake --build build/windows
ctest --test-dir build/windows --output-on-failure -j "$(nproc)"
