#!/usr/bin/env bash
# Tries the README's two commands as a newcomer on a fresh Debian machine would: makes
# a minimal root of RELEASE (debootstrap's minbase, git added, the release's updates
# and security suites in its sources) from the Debian archive this machine's apt
# uses, then in a fresh copy of it for each command, in a chroot with /proc, /sys,
# /dev, /dev/pts and a tmpfs /tmp, clones this checkout's HEAD and runs the command
# there, timing it. Not part of CI: it needs root and the archive.
#
#   scripts/fresh-root.sh RELEASE [COMMAND...]
#     RELEASE: bookworm, trixie, ...; COMMAND: each run in a root of its own (default:
#     "scripts/dump.sh /etc" and "scripts/test.sh")
#   TOLVANE_ROOTS: where the roots are made (default /var/tmp/tolvane-roots); the base
#     root of a release is made once and kept; TOLVANE_KEEP=1 keeps each command's root
#     too, for looking into after a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/debian-path.sh"
release="${1:?usage: $0 RELEASE [COMMAND...]}"
shift
commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=("scripts/dump.sh /etc" "scripts/test.sh")
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: debootstrap and chroot need root" >&2; exit 1; }

# The mounts live in a mount namespace of their own: they end with this script, however it ends.
if [ -z "${TOLVANE_FRESH_ROOT_NS:-}" ]; then
  TOLVANE_FRESH_ROOT_NS=1 exec unshare --mount --propagation private -- "$0" "$release" "${commands[@]}"
fi

if ! type -P debootstrap >/dev/null; then
  echo "fresh-root: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null
fi

# The archive as this machine's apt reaches it: the first source whose path ends in
# /debian, and likewise /debian-security (one-line or deb822 sources).
source_uri() {  # PATH-SUFFIX
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE '(https?|file)://[^ ]*' | sed 's:/*$::' | grep -m1 -E "/$1\$" || true
}
mirror="$(source_uri debian)"
security="$(source_uri debian-security)"
[ -n "$mirror" ] || { echo "fresh-root: no Debian archive in /etc/apt/sources.list*" >&2; exit 1; }

# What a machine has mounted: /proc, /sys, /dev, /dev/pts and a tmpfs /tmp.
mount_root() {
  mount -t proc proc "$1/proc"
  mount -t sysfs sysfs "$1/sys"
  mount --bind /dev "$1/dev"
  mount --bind /dev/pts "$1/dev/pts"
  mount -t tmpfs tmpfs "$1/tmp"
}
unmount_root() {  # lazily: a process the command left behind does not keep them
  umount -l "$1/tmp" "$1/dev/pts" "$1/dev" "$1/sys" "$1/proc"
}

roots="${TOLVANE_ROOTS:-/var/tmp/tolvane-roots}"
base="$roots/$release"
mkdir -p "$roots"
if [ ! -e "$base/.made" ]; then
  rm -rf --one-file-system "$base"
  echo "fresh-root: debootstrap --variant=minbase $release from $mirror"
  started=$SECONDS
  debootstrap --variant=minbase --include=git "$release" "$base" "$mirror" >"$roots/$release.debootstrap.log" 2>&1 ||
    { tail -n 20 "$roots/$release.debootstrap.log" >&2; exit 1; }
  {
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
  } >"$base/etc/apt/sources.list"
  mount_root "$base"
  chroot "$base" apt-get update -q >/dev/null
  chroot "$base" env DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q >/dev/null
  chroot "$base" apt-get clean
  unmount_root "$base"
  touch "$base/.made"
  echo "fresh-root: made in $((SECONDS - started)) s: $(chroot "$base" dpkg-query -W | wc -l) packages," \
    "Debian $(cat "$base/etc/debian_version")"
fi

status=0
for i in "${!commands[@]}"; do
  command="${commands[$i]}"
  root="$roots/$release.run$i"
  rm -rf --one-file-system "$root"
  cp -a "$base" "$root"
  mount_root "$root"
  git clone -q --no-hardlinks "$here" "$root/root/tolvane"
  echo "== fresh-root ($release, $(nproc) CPUs): $command"
  started=$SECONDS
  code=0 log="$roots/$release.run$i.log"
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/tolvane && $command" 2>&1 | tee "$log" || code=$?
  # The install step's own account: packages, download, its time.
  installed="$(grep -E '^  ([0-9]+ upgraded, [0-9]+ newly installed|Need to get|installed in)' "$log" | sed 's/^ *//' |
    tr '\n' ';' || true)"
  echo "== fresh-root ($release): $command: status $code after $((SECONDS - started)) s (${installed%;})"
  [ "$code" = 0 ] || status=$code
  unmount_root "$root"
  [ "${TOLVANE_KEEP:-}" = 1 ] || rm -rf --one-file-system "$root"
done
exit "$status"
