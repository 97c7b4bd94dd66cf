#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset) and runs each for a
# bounded time (FUZZ_SECONDS, 15 by default); any crash or broken property fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
seconds="${FUZZ_SECONDS:-15}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/artifacts

fuzz() {  # one target, for the bounded time
  local target="$1" corpus="build/fuzz/corpus/$1"
  mkdir -p "$corpus"
  build/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/artifacts/ "$corpus" 2>build/fuzz/$target.log || {
      tail -n 40 build/fuzz/$target.log; echo "fuzz target $target failed"; return 1; }
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' build/fuzz/$target.log | grep -o '[0-9]*$')
  echo "fuzz $target: $runs executions in ${seconds}s, no failure"
}

# As many targets at a time as there are CPUs; each runs single-threaded.
export -f fuzz
export seconds
xargs -P "$(nproc)" -I '{}' bash -c 'fuzz {}' <build/fuzz/fuzz_targets.txt ||
  { echo "fuzz: a target failed"; exit 1; }
