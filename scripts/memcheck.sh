#!/usr/bin/env bash
# The Linux tool under valgrind memcheck on a folder of 10000 entries: no leak, no
# invalid access.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
work="$(mktemp -d /tmp/tolvane-memcheck.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" "$work/tool"
(cd "$work/folder" && seq -f 'entry-%05g with a longer name' 1 10000 | xargs -d '\n' touch && mkdir sub && ln -s sub link)
cp build/linux/tolvane "$work/tool/"
valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all --suppressions=scripts/memcheck.supp \
  --errors-for-leak-kinds=all "$work/tool/tolvane" "$work/folder"
blocks=$(grep -c $'^  ftLastWriteTime' "$work"/tool/Tolvane-*.log)
echo "memcheck: clean on a folder of $blocks entries"
