#!/usr/bin/env bash
# The kernel's drivers in a virtual machine (the Debian release's 6.12 kernel, TCG where KVM
# does not run, 2 virtual CPUs; scripts/vm-test.sh boots it): the release build of the
# tool beside `find -printf` of the same fields on a folder of empty files on ext4,
# ntfs3 (the folder's index, read as root), a Samba share through cifs, exFAT and vfat,
# in alternating rounds (bench/vm_drivers.py). The machine's speed is not this
# machine's, so only the ratios tell: the table's last lines are tool / find.
#
#   bench/vm.sh [ROUTE ...] [files=N] [rounds=N] [calls] [profile=ROUTE,...] [also=PATH]
#
# ROUTE: start (an empty folder: what starting costs each), ext4, ntfs3, cifs, exfat,
# vfat; all where none is named. files (3000), rounds (30); `calls` adds
# bench/fat_calls on the vfat and exFAT folders, one kind of call more per entry at a
# time: where their time goes; profile names routes whose folders perf samples the
# tool and find on (the kernel's functions included); also times another build of the
# tool beside them (an absolute path outside /tmp, which the machine has of its own).
# Under TCG the machine is held to one CPU, the first
# this script may use (taskset -c N bench/vm.sh picks it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
scripts/install-deps.sh test
cmake --preset release-linux -DTOLVANE_BENCH=ON >/dev/null
cmake --build --preset release-linux >/dev/null
build=build/release-linux
arguments=()
routes=()
for a in "$@"; do
  case "$a" in
  calls) arguments+=("calls=$build/bench/fat_calls") ;;
  start | ext4 | ntfs3 | cifs | exfat | vfat) routes+=("$a") ;;
  files=[1-9]* | rounds=[1-9]* | profile=*) arguments+=("$a") ;;
  also=/*) arguments+=("$a") ;;
  *) echo "bench/vm.sh: '$a' is no route, files=N, rounds=N, calls, profile=ROUTE or also=/PATH" >&2; exit 2 ;;
  esac
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc --all) CPUs on the machine"
# Every route where none is named: named none, scripts/vm-test.sh would hand the
# program its own cases' names instead.
[ ${#routes[@]} -gt 0 ] || routes=(start ext4 ntfs3 cifs exfat vfat)
TOLVANE_VM_PROGRAM=bench/vm_drivers.py TOLVANE_VM_KERNEL=6.12 scripts/vm-test.sh "$build/tolvane" "${routes[@]}" "${arguments[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
