#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset) and runs each for a
# bounded time (FUZZ_SECONDS, 15 by default), from its seeds in fuzz/corpus/<target>
# where it has any; any crash or broken property fails. Each says how many inputs it
# ran and libFuzzer's coverage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
seconds="${FUZZ_SECONDS:-15}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/artifacts

fuzz() {  # one target, for the bounded time, from its committed seeds where it has any
  local target="$1" corpus="build/fuzz/corpus/$1" seeds="fuzz/corpus/$1" options=()
  mkdir -p "$corpus"
  # The seeds are copied: what the run adds stays in build/, never in the tree.
  if [ -d "$seeds" ]; then cp "$seeds"/* "$corpus"/; fi
  # The NTFS index target's inputs are volumes; its largest seed is under 14 KiB.
  if [ "$target" = ntfs_index ]; then options+=(-max_len=16384); fi
  build/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix=build/fuzz/artifacts/ "$corpus" 2>build/fuzz/$target.log || {
      tail -n 40 build/fuzz/$target.log; echo "fuzz target $target failed"; return 1; }
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' build/fuzz/$target.log | grep -o '[0-9]*$')
  # libFuzzer's own measure of the code reached: the edges its last line counts.
  cov=$(grep -o 'cov: *[0-9]*' build/fuzz/$target.log | tail -n 1 | grep -o '[0-9]*$')
  echo "fuzz $target: $runs executions in ${seconds}s, cov: $cov, no failure"
}

# As many targets at a time as there are CPUs; each runs single-threaded.
export -f fuzz
export seconds
xargs -P "$(nproc)" -I '{}' bash -c 'fuzz {}' <build/fuzz/fuzz_targets.txt ||
  { echo "fuzz: a target failed"; exit 1; }
