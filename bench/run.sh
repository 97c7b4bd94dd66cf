#!/usr/bin/env bash
# Builds the tool and the minimal loop through the release preset, then times the tool,
# the tool pinned to one CPU, the minimal loop, the same loop reading user.DOSATTRIB as
# well (the one that makes the tool's system calls per entry), its two halves (the
# queries alone, and the reading and writing alone), the queries on every CPU at once
# and find, in alternating rounds,
# wall and CPU seconds (bench/run.py): on
# warm flat folders, on one with the kernel's caches dropped before every run, and on
# a slow mount: delay_fs over a folder of 2000 entries, each request answered after
# SLOW_DELAY_US microseconds; then the tool on an SMB share beside smbclient
# (bench/smb.py), and on a folder of 100,000 entries on an NTFS image mounted with
# ntfs-3g beside find (bench/ntfs.py).
#
#   bench/run.sh [SIZE | cold-SIZE ...]      default: 10 200000 1000000 cold-200000
#
# On fewer CPUs: taskset -c 0,1 bench/run.sh ... (the tool's window sizes itself to the
# CPUs it may use; the table says how many that was).
#
# BENCH_DIR     where the folders are made (/tmp/tolvane-bench)
# PAIRS         alternating rounds per warm folder (7); COLD_PAIRS for the cold ones (3)
# SLOW          0 skips the slow mount; SLOW_DELAY_US its delay (1000)
# SMB           0 skips the share
# NTFS          0 skips the NTFS image
# SMALL_RUNS    hyperfine's runs of the 10-entry folder (300)
set -euo pipefail
for n in "${PAIRS:-7}" "${COLD_PAIRS:-3}" "${SMALL_RUNS:-300}" "${SLOW_DELAY_US:-1000}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] ||
    { echo "bench/run.sh: PAIRS, COLD_PAIRS, SMALL_RUNS and SLOW_DELAY_US are whole numbers from 1, not '$n'" >&2; exit 2; }
done
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
scripts/install-deps.sh test
work="${BENCH_DIR:-/tmp/tolvane-bench}"
mkdir -p "$work"
# The release build, as the archives are made, with the benchmark's own programs beside it.
cmake --preset release-linux -DTOLVANE_BENCH=ON >/dev/null
cmake --build --preset release-linux >/dev/null
build=build/release-linux
[ $# -gt 0 ] || set -- 10 200000 1000000 cold-200000
targets=("$@")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs this run may use, $(nproc --all) on the machine; $(uname -r)"
if [ "${SLOW:-1}" != 0 ]; then
  if [ -c /dev/fuse ]; then
    delay="${SLOW_DELAY_US:-1000}"
    python3 bench/make_folders.py "$work" 2000
    mount_point="$work/slow-2000"
    mkdir -p "$mount_point"
    fusermount3 -u "$mount_point" 2>/dev/null || true
    $build/bench/delay_fs "$work/flat-2000" "$mount_point" "$delay" -o max_threads=64
    trap 'fusermount3 -u "$mount_point"' EXIT
    targets+=("2000-on-delay_fs-${delay}us=$mount_point")
  else
    echo "no /dev/fuse here: the slow mount is skipped (SLOW=0 skips it without this note)"
  fi
fi
python3 bench/run.py "$work" $build/tolvane $build/bench/minimal_loop "${targets[@]}" \
  --pairs "${PAIRS:-7}" --cold-pairs "${COLD_PAIRS:-3}"
# A folder of 10,000 entries on a share of the test's own Samba server, beside smbclient -c ls (SMB=0 skips it).
[ "${SMB:-1}" = 0 ] || python3 bench/smb.py "$work" $build/tolvane --entries 10000 --rounds "${PAIRS:-7}"
# A folder of 100,000 entries on an NTFS image mounted with ntfs-3g, beside find -printf (NTFS=0 skips it).
[ "${NTFS:-1}" = 0 ] || python3 bench/ntfs.py "$work" $build/tolvane --entries 100000 --rounds "${PAIRS:-7}"

# hyperfine takes each command as one string, which it splits as a shell would.
quoted() { printf '%q' "$1"; }
tool="$(quoted "$work/tool/tolvane")"
clean="find $(quoted "$work/tool") $(quoted "$work") -maxdepth 1 ( -name Tolvane-*.log -o -name out ) -delete"
echo
if [ -d "$work/flat-10" ]; then
  echo "10 entries, hyperfine, both through taskset: all CPUs (the window may start) against one (never):"
  all_cpus="0-$(($(nproc) - 1))"
  hyperfine -N --warmup 20 --runs "${SMALL_RUNS:-300}" --prepare "$clean" \
    "taskset -c $all_cpus $tool $(quoted "$work/flat-10")" \
    "taskset -c 0 $tool $(quoted "$work/flat-10")" 2>&1 | grep -E "Time|Range|faster|Benchmark"
else
  echo "no 10-entry folder ($work/flat-10): the start-up comparison is skipped; add 10 to the sizes for it"
fi
if [ -d "$work/flat-200000" ]; then
  echo
  echo "200000 entries, hyperfine, for the record:"
  hyperfine -N --warmup 1 --runs 5 --prepare "$clean" \
    "$tool $(quoted "$work/flat-200000")" \
    "$build/bench/minimal_loop $(quoted "$work/flat-200000") $(quoted "$work/out")" 2>&1 |
    grep -E "Time|Range|faster|Benchmark"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
