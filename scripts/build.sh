#!/usr/bin/env bash
# Builds the Linux tool and its tests into build/linux (the linux preset; warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
