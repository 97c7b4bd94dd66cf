#!/bin/bash
# Runs in the virtual machine, in the host's root (tests/vm/init): the cases named, or
# the program of the checkout TOLVANE_VM_PROGRAM names with the same arguments.
set -u
repo="$1" tool="$2" out="$3"
shift 3
echo "booted in $(cut -d" " -f1 /proc/uptime) s; kernel $(uname -r); drivers: $(grep -oE '\b(vfat|exfat|ntfs3|cifs)$' /proc/filesystems | tr '\n' ' ')"
python3 "$repo/${TOLVANE_VM_PROGRAM:-tests/vm/cases.py}" "$tool" "$out" "$@"
status=$?
# What the kernel said of a case that failed.
[ "$status" -eq 0 ] || { echo "--- the kernel's last messages"; dmesg | tail -n 20; }
exit "$status"
