#!/usr/bin/env bash
# Lists folders on the kernel's own FAT, exFAT, NTFS (ntfs3) and SMB client (cifs)
# drivers and compares each record with what tools no one here wrote say of the same
# volume. This machine's kernel need not have those drivers, so a virtual machine
# boots Debian's kernel package (fetched and unpacked, never installed) with a small
# busybox initramfs, sees this machine's root read-only over 9p, runs
# tests/vm/cases.sh in it and hands the results back through a second, writable
# share. KVM where /dev/kvm works, TCG otherwise; under TCG, with 4 CPUs or more,
# two machines at once, each with part of the cases.
#
#   scripts/vm-test.sh [TOOL]   TOOL: the Linux tool to test (default: built here)
set -euo pipefail
# Read whole before it runs: an edit to this file during a run does not reach the run.
{
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/debian-path.sh"
"$here/scripts/install-deps.sh" test

# One meta-package names the kernel; its dependency is the versioned package.
kernel_meta=linux-image-6.12-amd64
cache="${TOLVANE_VM_CACHE:-$here/build/vm}"
mkdir -p "$cache"

tool="${1:-}"
if [ -z "$tool" ]; then
  "$here/scripts/build.sh" tool >/dev/null
  tool="$here/build/tool/tolvane"
fi
tool="$(realpath "$tool")"

qemu="$(type -P qemu-system-x86_64)" || { echo "vm-test: qemu-system-x86_64 is missing" >&2; exit 1; }
# The one thing that makes this stage impossible here rather than failed: a qemu that
# cannot run at all (a filter refusing it). No KVM is no such case: TCG runs.
if ! why="$("$qemu" -version 2>&1)"; then
  echo "vm-test: SKIPPED: qemu-system-x86_64 cannot run here: $why"
  exit 0
fi

# --- The kernel: Debian's package, unpacked once per version ---------------------
package="$(apt-cache depends "$kernel_meta" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)"
[ -n "$package" ] || { echo "vm-test: apt-cache names no package for $kernel_meta (apt-get update?)" >&2; exit 1; }
unpacked="$cache/$package"
if [ ! -e "$unpacked/done" ]; then
  rm -rf "$unpacked" "$cache/deb"
  mkdir -p "$cache/deb"
  (cd "$cache/deb" && apt-get download -q "$package" >/dev/null 2>&1) ||
    { echo "vm-test: apt-get download $package failed" >&2; exit 1; }
  dpkg-deb -x "$cache"/deb/*.deb "$unpacked"
  rm -rf "$cache/deb"
  touch "$unpacked/done"
fi
release="$(ls "$unpacked/lib/modules")"
kernel="$unpacked/boot/vmlinuz-$release"
modules="$unpacked/lib/modules/$release"

# --- The initramfs: busybox, the modules the cases need, and /init ----------------
# 9p first (the share of this machine's root), then the drivers under test and what
# they need; each module's dependencies from its own .modinfo section.
wanted=(netfs 9pnet 9pnet_virtio 9p loop fat vfat exfat ntfs3 cifs nls_cp437 nls_ascii nls_iso8859_1 nls_utf8
  cmac ccm gcm ghash_generic)  # what cifs signs and seals with
initramfs="$cache/initramfs-$release.cpio"
if [ ! -e "$initramfs" ] || [ "$here/tests/vm/init" -nt "$initramfs" ] || [ "$0" -nt "$initramfs" ]; then
  tree="$(mktemp -d "$cache/tree.XXXXXX")"
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree"/{bin,dev,proc,sys,host,out,lib/modules/"$release"}
  cp /bin/busybox "$tree/bin/busybox"
  cp "$here/tests/vm/init" "$tree/init"
  chmod 755 "$tree/init"
  declare -A where=() have=()
  while IFS= read -r file; do
    name="${file##*/}" name="${name%.ko.xz}"
    where[${name//-/_}]="$file"
  done < <(find "$modules/kernel" -name '*.ko.xz')
  todo=("${wanted[@]}")
  while [ ${#todo[@]} -gt 0 ]; do
    name="${todo[0]//-/_}" todo=("${todo[@]:1}")
    [ -n "${have[$name]:-}" ] && continue
    file="${where[$name]:-}"
    [ -n "$file" ] || { echo "vm-test: module $name is not in $package" >&2; exit 1; }
    have[$name]=1
    target="$tree/lib/modules/$release/${file#"$modules/"}"
    mkdir -p "$(dirname "$target")"
    xz -dc "$file" >"${target%.xz}"
    depends="$(tr '\0' '\n' <"${target%.xz}" | sed -n 's/^depends=//p' | tr ',' ' ')"
    for d in $depends; do todo+=("$d"); done
  done
  cp "$modules/modules.order" "$modules/modules.builtin" "$tree/lib/modules/$release/" 2>/dev/null || true
  busybox depmod -b "$tree" "$release"
  (cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null) >"$initramfs.new"
  mv "$initramfs.new" "$initramfs"
  rm -rf "$tree"
  trap - EXIT
fi

# --- The run ------------------------------------------------------------------------
# TCG on one host thread: with a thread per virtual CPU, the kernel's patching of its
# own code at boot (int3, then the new bytes) can meet a CPU that runs the old ones,
# an Oops seen here one boot in a few.
accel=tcg,thread=single
# A /dev/kvm that opens is not a KVM that runs: nested under another hypervisor, KVM
# can stop the guest in the kernel's decompressor ("KVM internal error ... emulation
# failure", seen here), and qemu then waits paused until the bound. So the kernel is
# booted once to its panic (no root to mount) with KVM first; TCG runs unless that
# ends well within seconds.
kvm_runs() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  local probe status=1
  probe="$(mktemp -d "$cache/kvm.XXXXXX")"
  "$qemu" -machine q35 -accel kvm -cpu max -smp 1 -m 256 -kernel "$kernel" \
    -append "console=ttyS0 panic=-1 root=/dev/nonexistent" -nographic -no-reboot -nic none -monitor none \
    -serial "file:$probe/console" </dev/null >"$probe/qemu" 2>&1 &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 60 ] && ! grep -q "KVM internal error" "$probe/qemu"; do
    sleep 0.5
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  elif wait "$pid" && grep -q "Kernel panic" "$probe/console"; then
    status=0
  fi
  [ "$status" = 0 ] || echo "vm-test: KVM does not run this kernel here ($(grep -m1 -o 'KVM internal error.*' \
    "$probe/qemu" || echo "no panic within 30 s")): TCG"
  rm -rf "$probe"
  return "$status"
}
if kvm_runs; then accel=kvm; fi
# TCG boots in seconds and runs each driver's case in tens of them; a loaded machine
# takes longer, so the bound is generous.
bound="${TOLVANE_VM_BOUND:-1200}"
# Under TCG a machine is one host thread: with CPUs to spare the cases are shared
# out over two machines at once (cifs alone takes as long as the other four).
groups=("fat_case fat_refused_case exfat_case ntfs3_case" "cifs_case")
if [ "$accel" = kvm ] || [ "$(nproc)" -lt 4 ]; then groups=("${groups[*]}"); fi

# One machine: boots, runs the cases named, and leaves its results in the folder
# `out`; its status is the cases'.
run_machine() {
  local out="$1" cases="$2" start="$SECONDS" status=0
  # The machine's /tmp is its own: the tool goes through the results share.
  cp "$tool" "$out/tolvane"
  printf '%s\n' "$here" /tmp/out/tolvane "$cases" >"$out/arguments"
  timeout --kill-after=10 "$bound" "$qemu" \
    -machine q35 -accel "$accel" -cpu max -smp 2 -m 1536 \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -nographic -no-reboot -nic none -monitor none -serial "file:$out/console" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$out",mount_tag=out,security_model=none \
    </dev/null >"$out/qemu" 2>&1 || status=$?
  echo "vm-test: the machine for $cases ran $((SECONDS - start)) s ($accel)"
  cat "$out/report" 2>/dev/null || true
  if [ ! -e "$out/status" ]; then
    if [ "$status" -eq 124 ]; then echo "vm-test: the machine did not end within $bound s" >&2; fi
    echo "vm-test: the cases did not finish (qemu status $status); the console said:" >&2
    tail -n 40 "$out/console" >&2 2>/dev/null || true
    cat "$out/qemu" >&2
    return 1
  fi
  return "$(cat "$out/status")"
}

runs="$(mktemp -d "$cache/out.XXXXXX")"
trap 'rm -rf "$runs"' EXIT
machines=()
for i in "${!groups[@]}"; do
  mkdir "$runs/$i"
  run_machine "$runs/$i" "${groups[$i]}" >"$runs/$i.log" 2>&1 &
  machines+=("$!")
done
failed=0
for i in "${!machines[@]}"; do
  wait "${machines[$i]}" || failed=1
  cat "$runs/$i.log"
done
exit "$failed"
}
