#!/usr/bin/env bash
# Builds the Linux tool into build/linux (warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR=ON >/dev/null
cmake --build build/linux
