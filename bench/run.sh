#!/usr/bin/env bash
# Builds the tool and the minimal loop optimised, then compares them, find and the
# tool pinned to one CPU on warm flat folders (sizes as arguments; 10 10000 1000000
# by default), on a slow mount: delay_fs over a folder of 2000 entries, each
# request answered after SLOW_DELAY_US microseconds (1000 by default; SLOW=0 skips it),
# and on an SMB share beside smbclient (bench/smb.py; SMB=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
scripts/install-deps.sh test
work="${BENCH_DIR:-/tmp/tolvane-bench}"
mkdir -p "$work"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release >/dev/null
g++ -O2 -std=c++20 bench/minimal_loop.cpp -o build/release/minimal_loop
gcc -O2 -Wall -Wextra bench/delay_fs.c $(pkg-config fuse3 --cflags --libs) -o build/release/delay_fs
[ $# -gt 0 ] || set -- 10 10000 1000000
targets=("$@")
if [ "${SLOW:-1}" != 0 ]; then
  delay="${SLOW_DELAY_US:-1000}"
  python3 bench/make_folders.py "$work" 2000
  mount_point="$work/slow-2000"
  mkdir -p "$mount_point"
  fusermount3 -u "$mount_point" 2>/dev/null || true
  build/release/delay_fs "$work/flat-2000" "$mount_point" "$delay" -o max_threads=64
  trap 'fusermount3 -u "$mount_point"' EXIT
  targets+=("fuse-${delay}us=$mount_point")
fi
python3 bench/run.py "$work" build/release/tolvane build/release/minimal_loop "${targets[@]}" --pairs "${PAIRS:-7}"
# A folder of 10,000 entries on a share of the test's own Samba server, beside smbclient -c ls (SMB=0 skips it).
[ "${SMB:-1}" = 0 ] || python3 bench/smb.py "$work" build/release/tolvane --entries 10000 --rounds "${PAIRS:-7}"
echo
echo "10 entries, hyperfine, both through taskset: all CPUs (the window may start) against one (never):"
all_cpus="0-$(($(nproc) - 1))"
hyperfine -N --warmup 20 --runs "${SMALL_RUNS:-300}" --prepare "rm -f $work/tool/Tolvane-*.log" \
  "taskset -c $all_cpus $work/tool/tolvane $work/flat-10" \
  "taskset -c 0 $work/tool/tolvane $work/flat-10" 2>&1 | grep -E "Time|Range|faster|Benchmark"
[ -d "$work/flat-200000" ] || exit 0
echo
echo "hyperfine, for the record:"
hyperfine -N --warmup 1 --runs 5 --prepare "rm -f $work/tool/Tolvane-*.log $work/out" \
  "$work/tool/tolvane $work/flat-200000" \
  "build/release/minimal_loop $work/flat-200000 $work/out" 2>&1 | grep -E "Time|Range|faster|Benchmark"
