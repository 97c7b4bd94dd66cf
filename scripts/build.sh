#!/usr/bin/env bash
# Builds one preset into build/<preset> (warnings are errors): by default `linux`,
# the Linux tool and its tests; `tool`, the tool alone (scripts/dump.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
preset="${1:-linux}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
