#!/usr/bin/env bash
# Cross-builds the Windows tool and its tests with MinGW-w64 and runs them under
# Wine (the windows preset), in a throw-away prefix with no display that CTest
# makes before the first test and removes after the last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
# Should CTest be stopped before its last test, its Wine server is stopped here.
trap 'WINEPREFIX="$PWD/build/windows/wine-prefix" scripts/wine-prefix.sh stop' EXIT

# The Linux tool too: one test dumps a folder with both builds.
scripts/build.sh >/dev/null
cmake --workflow --preset windows
