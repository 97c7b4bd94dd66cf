#!/usr/bin/env bash
# Installs what is missing, builds, and dumps one folder (default: the current one).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$PWD}"
. "$here/scripts/debian-path.sh"
"$here/scripts/install-deps.sh" build
"$here/scripts/build.sh" >/dev/null
status=0
"$here/build/linux/tolvane" "$folder" || status=$?
log="$(ls -t "$here"/build/linux/Tolvane-*.log 2>/dev/null | head -n 1)"
echo "status $status; the dump of $folder is at the end of $log"
exit "$status"
