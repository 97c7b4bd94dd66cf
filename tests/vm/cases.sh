#!/bin/bash
# Runs in the virtual machine, in the host's root (tests/vm/init): every driver's case.
set -u
repo="$1" tool="$2" out="$3"
uname -r
cat /proc/filesystems | grep -E "vfat|exfat|ntfs3|cifs" | tr '\n' ' '; echo
exec python3 "$repo/tests/vm/cases.py" "$tool" "$out"
