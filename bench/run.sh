#!/usr/bin/env bash
# Builds the tool and the minimal loop optimised, then compares them and find on
# flat folders (sizes as arguments; 10000 200000 1000000 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
scripts/install-deps.sh test
work="${BENCH_DIR:-/tmp/tolvane-bench}"
mkdir -p "$work"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release >/dev/null
g++ -O2 -std=c++20 bench/minimal_loop.cpp -o build/release/minimal_loop
[ $# -gt 0 ] || set -- 10000 200000 1000000
python3 bench/run.py "$work" build/release/tolvane build/release/minimal_loop "$@" --pairs "${PAIRS:-7}"
[ -d "$work/flat-200000" ] || exit 0
echo
echo "hyperfine, for the record:"
hyperfine -N --warmup 1 --runs 5 --prepare "rm -f $work/tool/Tolvane-*.log $work/out" \
  "$work/tool/tolvane $work/flat-200000" \
  "build/release/minimal_loop $work/flat-200000 $work/out" 2>&1 | grep -E "Time|Range|faster|Benchmark"
