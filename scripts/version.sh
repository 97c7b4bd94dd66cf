#!/usr/bin/env bash
# Prints the version that CMakeLists.txt sets (project(tolvane VERSION ...)), the one
# place it is set, of the tree this script is in or of the one given.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
version="$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "version.sh: no project(tolvane VERSION ...) in $root/CMakeLists.txt" >&2; exit 1; }
echo "$version"
