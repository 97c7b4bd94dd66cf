#!/usr/bin/env bash
# Runs the Linux suite and the sanitizer suite N times (default 10), on all CPUs and
# under load: each round runs COPIES copies of each suite at once (default 2), so
# every test meets the others as a busy machine would. Then it names every test
# that failed at least once, with how often, and ends with status 1 if one did.
#   scripts/flaky.sh 20        # before a change to threads, timeouts or a fixture lands
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
rounds="${1:-10}" copies="${2:-2}"
[[ "$rounds" =~ ^[1-9][0-9]*$ && "$copies" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS] [COPIES]" >&2; exit 2; }
scripts/install-deps.sh test
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
suites=(linux sanitize)
for suite in "${suites[@]}"; do
  cmake --preset "$suite" >/dev/null
  cmake --build --preset "$suite" >/dev/null
done

# CTest lists each failed test after "The following tests FAILED:" as "  N - name (Failed)".
failures_in() {
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*/\1/p'
}

logs="$PWD/build/flaky"
rm -rf "$logs"
mkdir -p "$logs"
for round in $(seq 1 "$rounds"); do
  start="$SECONDS"
  for suite in "${suites[@]}"; do
    for copy in $(seq 1 "$copies"); do
      log="$logs/$suite-$round-$copy.txt"
      { status=0; ctest --preset "$suite" >"$log" 2>&1 || status=$?; echo "$status" >"$log.status"; } &
    done
  done
  wait || true
  failed="$(for f in "$logs"/*-"$round"-*.txt; do failures_in "$f"; done | wc -l)"
  echo "round $round of $rounds: $failed failures, $((SECONDS - start)) s"
done

report="$(for f in "$logs"/*.txt; do
  suite="${f##*/}"
  failures_in "$f" | sed "s/^/${suite%%-*}: /"
  # A run that failed without naming a test (CTest itself stopped) counts too.
  if [ "$(cat "$f.status")" != 0 ] && [ -z "$(failures_in "$f")" ]; then
    echo "${suite%%-*}: CTest itself, status $(cat "$f.status") (${f##*/})"
  fi
done | sort | uniq -c | sort -rn)"
if [ -n "$report" ]; then
  echo "tests that failed at least once in $rounds rounds of $copies copies (logs in build/flaky):"
  echo "$report"
  exit 1
fi
echo "no test failed in $rounds rounds of $copies copies of each suite"
