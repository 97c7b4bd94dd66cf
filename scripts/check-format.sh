#!/usr/bin/env bash
# Every C and C++ source of the tree laid out as .clang-format says: names each
# file that is not, with the first lines clang-format would change, and fails.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files that are not
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format-19 -i "${sources[@]}"
  exit 0
fi
# clang-format on every CPU, a batch of files a call; it names each file that differs
# ("file:line:col: error: code should be clang-formatted").
mapfile -t bad < <(printf '%s\0' "${sources[@]}" |
  { xargs -0 -P "$(nproc)" -n 16 clang-format-19 --dry-run -Werror 2>&1 || true; } |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
for f in "${bad[@]}"; do
  echo "not formatted: $f"
  # diff's status 1 says they differ, which is known here.
  { diff -u "$f" <(clang-format-19 "$f") || true; } | sed -n '3,12p'
done
[ "${#bad[@]}" = 0 ] || { echo "check-format: ${#bad[@]} files differ from .clang-format (scripts/check-format.sh --fix)"; exit 1; }
echo "check-format: ${#sources[@]} sources laid out as .clang-format says"
