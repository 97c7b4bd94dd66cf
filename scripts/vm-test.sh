#!/usr/bin/env bash
# Lists folders on the kernel's own FAT, exFAT, NTFS (ntfs3) and SMB client (cifs)
# drivers and on its SMB server (ksmbd), and compares each record with what tools no
# one here wrote say of the same volume or share. This machine's kernel need not have
# those drivers, so virtual machines boot the kernels of the Debian release it runs
# (Debian 12's own 6.1 and its 6.12, Debian 13's own 6.12: their packages fetched and
# unpacked, never installed), each with a small
# busybox initramfs, see this machine's root read-only over 9p, run tests/vm/cases.sh
# in it and hand the results back through a second, writable share. Every case runs on
# each kernel. KVM where it runs the kernel, TCG otherwise; under TCG each kernel's
# cases are shared out over several machines at once, as the CPUs allow.
#
#   scripts/vm-test.sh [TOOL [CASE...]]
#     TOOL: the Linux tool to test (default: the linux preset's, built here), with
#     tests/fault_shim.cpp's library where it lies beside it (fat_case needs it);
#     CASE: only these cases (fat_case, ksmbd_case, ...), one machine for each kernel
#
# TOLVANE_VM_PROGRAM runs another Python program of the checkout in the machines in
# place of tests/vm/cases.py, with the same arguments (bench/vm.sh); TOLVANE_VM_KERNEL
# boots only that kernel (6.12 or 6.1).
set -eEuo pipefail
# A command that stops the script unguarded says so: no stage ends with a bare status.
trap 'echo "vm-test: line $LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
# Read whole before it runs: an edit to this file during a run does not reach the run.
{
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/debian-path.sh"
"$here/scripts/install-deps.sh" test

fail() {
  echo "vm-test: $*" >&2
  exit 1
}

# Each kernel of the release this machine runs: the meta-package that names it (its
# dependency is the versioned package), the form that package's name must have, and
# the drivers under test that Debian builds it without. Such a driver's case is
# skipped on that kernel, saying so; any other module missing fails the stage.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
case "$codename" in
bookworm)
  kernels=(
    "linux-image-6.12-amd64 linux-image-6.12.*+deb12-amd64"
    "linux-image-amd64 linux-image-6.1.0-*-amd64 ntfs3"  # bookworm's own kernel: no ntfs3
  ) ;;
trixie)
  kernels=("linux-image-amd64 linux-image-6.12.*+deb13-amd64") ;;  # its one kernel
*) fail "no kernels named for Debian '$codename' (/etc/os-release): add them here" ;;
esac
cache="${TOLVANE_VM_CACHE:-$here/build/vm}"
mkdir -p "$cache"

tool="${1:-}"
only=("${@:2}")
if [ -z "$tool" ]; then
  "$here/scripts/build.sh" linux >/dev/null
  tool="$here/build/linux/tolvane"
fi
tool="$(realpath "$tool")"

qemu="$(type -P qemu-system-x86_64)" || fail "qemu-system-x86_64 is missing"
# The one thing that makes this stage impossible here rather than failed: a qemu that
# cannot run at all (a filter refusing it). No KVM is no such case: TCG runs.
if ! why="$("$qemu" -version 2>&1)"; then
  echo "vm-test: SKIPPED: qemu-system-x86_64 cannot run here: $why"
  exit 0
fi

# --- Debian's packages: each fetched and unpacked once ------------------------------
unpack() {  # PACKAGE[=VERSION] FOLDER: the package's files in $cache/FOLDER
  local into="$cache/$2"
  [ -e "$into/done" ] && return 0
  rm -rf "$into" "$into.deb"
  mkdir -p "$into.deb"
  local said
  said="$(cd "$into.deb" && apt-get download -q "$1" 2>&1)" || fail "apt-get download $1 failed: $said"
  dpkg-deb -x "$into.deb"/*.deb "$into"
  rm -rf "$into.deb"
  touch "$into/done"
}

# ksmbd's user space, ksmbd.mountd and the rest (one program, named by argv[0]): it is
# unpacked too, since installing ksmbd-tools removes samba (the packages conflict),
# which the Samba tests and the cifs case need. Its libraries are test packages.
said="$(apt-cache policy ksmbd-tools 2>&1)" || fail "apt-cache policy ksmbd-tools failed: $said"
ksmbd_version="$(sed -n 's/^ *Candidate: //p' <<<"$said")"
if [ -z "$ksmbd_version" ] || [ "$ksmbd_version" = "(none)" ]; then
  fail "apt-cache knows no ksmbd-tools (apt-get update?)"
fi
unpack "ksmbd-tools=$ksmbd_version" "ksmbd-tools_$ksmbd_version"
ksmbd_tools="$cache/ksmbd-tools_$ksmbd_version/usr/libexec/ksmbd.tools"
if missing="$(ldd "$ksmbd_tools" | grep 'not found')"; then
  fail "ksmbd.tools lacks libraries (scripts/install-deps.sh test installs them): $missing"
fi

# --- The initramfs: busybox, the modules the cases need, and /init ----------------
# 9p first (the share of this machine's root; 6.1 has virtio's PCI transport as a
# module), then the drivers under test and what they need; each module's
# dependencies from its own .modinfo section. The modules that cifs and ksmbd sign
# and seal with and ext4 checksums with are soft dependencies, which modprobe here
# does not follow: they are named (6.12 builds some of them in).
wanted=(virtio_pci netfs 9pnet 9pnet_virtio 9p loop fat vfat exfat ntfs3 cifs ksmbd ext4
  nls_cp437 nls_ascii nls_iso8859_1 nls_utf8
  cmac ccm gcm ghash_generic ctr ecb sha512_generic crc32c_generic crc32_generic)
# The kernel in $kernel and its initramfs in $initramfs: the initramfs lists in
# /modules what init loads and in /lacks the drivers the kernel is built without.
prepare_kernel() {  # META FORM LACKS...
  local meta="$1" form="$2" said package release modules tree name file target d
  shift 2
  said="$(apt-cache depends "$meta" 2>&1)" || fail "apt-cache depends $meta failed: $said"
  package="$(sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' <<<"$said" | head -1)"
  [ -n "$package" ] || fail "apt-cache names no package for $meta (apt-get update?)"
  # shellcheck disable=SC2053 # the form is a pattern
  [[ "$package" == $form ]] || fail "$meta now depends on $package, not on $form"
  unpack "$package" "$package"
  # Debian 12's packages keep the modules in /lib/modules, Debian 13's in /usr/lib/modules.
  modules="$(compgen -G "$cache/$package/lib/modules/*" || compgen -G "$cache/$package/usr/lib/modules/*" || true)"
  [ -d "$modules" ] || fail "$package holds no one folder of modules: $modules"
  release="${modules##*/}"
  kernel="$cache/$package/boot/vmlinuz-$release"
  initramfs="$cache/initramfs-$release.cpio"
  if [ -e "$initramfs" ] && ! [ "$here/tests/vm/init" -nt "$initramfs" ] && ! [ "$0" -nt "$initramfs" ]; then
    return 0
  fi
  tree="$(mktemp -d "$cache/tree.XXXXXX")"
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree"/{bin,dev,proc,sys,host,out,lib/modules/"$release"}
  cp /bin/busybox "$tree/bin/busybox"
  cp "$here/tests/vm/init" "$tree/init"
  chmod 755 "$tree/init"
  # 6.1's modules are plain .ko files, 6.12's compressed with xz.
  local -A where=() built_in=() have=()
  while IFS= read -r file; do
    name="${file##*/}" name="${name%%.ko*}"
    where[${name//-/_}]="$file"
  done < <(find "$modules/kernel" -name '*.ko' -o -name '*.ko.xz')
  while IFS= read -r file; do
    name="${file##*/}" name="${name%%.ko*}"
    built_in[${name//-/_}]=1
  done <"$modules/modules.builtin"
  local todo=("${wanted[@]}") load=() lacking=()
  while [ ${#todo[@]} -gt 0 ]; do
    name="${todo[0]//-/_}" todo=("${todo[@]:1}")
    [ -n "${have[$name]:-}" ] && continue
    have[$name]=1
    [ -n "${built_in[$name]:-}" ] && continue
    file="${where[$name]:-}"
    if [ -z "$file" ]; then
      [[ " $* " == *" $name "* ]] || fail "module $name is not in $package"
      lacking+=("$name")
      continue
    fi
    [[ " ${wanted[*]} " == *" $name "* ]] && load+=("$name")
    target="$tree/lib/modules/$release/${file#"$modules/"}"
    target="${target%.xz}"
    mkdir -p "$(dirname "$target")"
    case "$file" in
    *.xz) xz -dc "$file" >"$target" ;;
    *) cp "$file" "$target" ;;
    esac
    depends="$(tr '\0' '\n' <"$target" | sed -n 's/^depends=//p' | tr ',' ' ')"
    for d in $depends; do todo+=("$d"); done
  done
  printf '%s\n' "${load[@]}" >"$tree/modules"
  printf '%s\n' "${lacking[@]}" >"$tree/lacks"
  cp "$modules/modules.order" "$modules/modules.builtin" "$tree/lib/modules/$release/" 2>/dev/null || true
  busybox depmod -b "$tree" "$release"
  (cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null) >"$initramfs.new"
  mv "$initramfs.new" "$initramfs"
  rm -rf "$tree"
  trap - EXIT
}
kernel_of=() initramfs_of=()
for entry in "${kernels[@]}"; do
  form="${entry#* }" form="${form%% *}"
  [[ -z "${TOLVANE_VM_KERNEL:-}" || "$form" == linux-image-"$TOLVANE_VM_KERNEL".* ]] || continue
  # shellcheck disable=SC2086 # the fields of the entry
  prepare_kernel $entry
  kernel_of+=("$kernel") initramfs_of+=("$initramfs")
done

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
  "$qemu" -machine q35 -accel kvm -cpu max -smp 1 -m 256 -kernel "${kernel_of[0]}" \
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
# One machine for each kernel, all at once. Under TCG a machine is one host thread:
# with 6 CPUs or more each kernel's cases are shared out over three machines that
# take about as long as each other (6.12 on 8 CPUs: 32, 26 and 30 s). ksmbd's case
# comes last: where it oopses the kernel (6.1), no case runs after it.
groups=("fat_case fat_refused_case exfat_case ntfs3_case" "cifs_case" "ksmbd_case")
if [ "$accel" = kvm ] || [ "$(nproc)" -lt 6 ]; then groups=("${groups[*]}"); fi
[ ${#only[@]} -eq 0 ] || groups=("${only[*]}")
# Under TCG each machine keeps to a CPU of its own, of those this script may use: left
# to wander, six machines on 8 CPUs took 62 s and 280 CPU-seconds, held so 39 s and 171.
cpus=()
for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  mapfile -t -O "${#cpus[@]}" cpus < <(seq "${range%-*}" "${range#*-}")
done

# One machine: boots, runs the cases named, and leaves its results in the folder
# `out`; its status is the cases'.
run_machine() {  # OUT KERNEL INITRAMFS CASES CPU
  local out="$1" kernel="$2" initramfs="$3" cases="$4" start="$SECONDS" status=0 held=()
  [ "$accel" = kvm ] || held=(taskset -c "$5")
  # The machine's /tmp is its own: the tool and ksmbd's programs go through the results share.
  cp "$tool" "$out/tolvane"
  # The fault shim built beside the tool (tests/fault_shim.cpp), for the cases that remove a folder while it is listed.
  [ ! -e "$(dirname "$tool")/libfault_shim.so" ] || cp "$(dirname "$tool")/libfault_shim.so" "$out/"
  cp "$ksmbd_tools" "$out/ksmbd.tools"
  printf '%s\n' "$here" /tmp/out/tolvane "$cases" "${TOLVANE_VM_PROGRAM:-tests/vm/cases.py}" >"$out/arguments"
  timeout --kill-after=10 "$bound" "${held[@]}" "$qemu" \
    -machine q35 -accel "$accel" -cpu max -smp 2 -m 1536 \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -nographic -no-reboot -nic none -monitor none -serial "file:$out/console" \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$out",mount_tag=out,security_model=none \
    </dev/null >"$out/qemu" 2>&1 &
  # init ends the machine through qemu's debug-exit port; should a kernel that
  # oopsed (6.1's ksmbd does) hang before that, the machine has 10 s to end once the
  # cases' status is in.
  local machine=$! since=0  # half seconds since the status came
  while kill -0 "$machine" 2>/dev/null; do
    [ -s "$out/status" ] && since=$((since + 1))
    if [ "$since" = 20 ]; then
      echo "vm-test: the machine did not end 10 s after its cases: stopped"
      kill "$machine" 2>/dev/null || true
    fi
    sleep 0.5
  done
  wait "$machine" || status=$?
  echo "vm-test: ${kernel##*/vmlinuz-}: the machine for $cases ran $((SECONDS - start)) s ($accel)"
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
for k in "${!kernel_of[@]}"; do
  for g in "${!groups[@]}"; do
    i="$k.$g"
    mkdir "$runs/$i"
    run_machine "$runs/$i" "${kernel_of[$k]}" "${initramfs_of[$k]}" "${groups[$g]}" \
      "${cpus[${#machines[@]} % ${#cpus[@]}]}" >"$runs/$i.log" 2>&1 &
    machines+=("$i:$!")
  done
done
failed=0
for m in "${machines[@]}"; do
  wait "${m#*:}" || failed=1
  cat "$runs/${m%%:*}.log"
done
exit "$failed"
}
