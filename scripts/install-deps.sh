#!/usr/bin/env bash
# Installs from Debian's packages what one purpose needs, then checks that every
# program the scripts, the tests and CMake run for it comes from the package named
# for it below (or from one that package depends on), so that nothing installed by
# hand can stand in for a missing install step.
#
#   scripts/install-deps.sh build   what building and running the Linux tool needs
#   scripts/install-deps.sh release that, and what the release archives need (scripts/package.sh)
#   scripts/install-deps.sh test    that, and everything the tests and the benchmark run
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/debian-path.sh"

list=0
[ "${1:-}" = --list ] && { list=1; shift; }
purpose="${1:-test}"
# A script that ran this for the test purpose exports TOLVANE_DEPS_CHECKED=test, so
# the scripts it calls do not check the same packages again.
[ "$list" = 0 ] && [ "${TOLVANE_DEPS_CHECKED:-}" = test ] && exit 0

# The packages that Debian names otherwise in one release than in another, chosen
# here by the release this machine runs, and only here.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
case "$codename" in
bookworm) glib=libglib2.0-0 ;;
*) glib=libglib2.0-0t64 ;;  # trixie on: renamed for the 64-bit time_t of Debian 13's libraries
esac

# Packages, and for each program the scripts call: the package that provides it.
build_packages=(g++ cmake ninja-build ccache libsmbclient-dev)  # libsmbclient-dev: the header of the library shares are listed through
build_programs=(
  g++:g++ c++:g++ cmake:cmake ninja:ninja-build ccache:ccache
)
# The .exe; the archives' members put in order (python3, which every Python test and
# the benchmark run too); the commit's time.
release_packages=(g++-mingw-w64-x86-64 python3 git)
release_programs=(
  x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64 x86_64-w64-mingw32-windres:g++-mingw-w64-x86-64
  python3:python3 git:git cpack:cmake
)
test_packages=(
  googletest libgtest-dev        # GoogleTest: the Linux build links it, the cross build compiles its source
  wine64 wine                    # wine64 runs the tests; wine puts wine and wineserver on PATH
  clang-19 libclang-rt-19-dev    # libFuzzer and the thread-safety analysis: clang 19.1.7, in Debian 12 and 13 alike
  valgrind                       # memcheck on the tool
  ntfs-3g attr fuse3             # the NTFS tests: mkntfs, ntfs-3g, ntfsinfo, ntfsls, ntfscat, setfattr, getfattr
  strace                         # the fault injection of the fault tests
  hyperfine time pkg-config      # the benchmark
  faketime binutils              # scripts/check-reproducible.sh: the second clone built two days on; strings
  libfuse3-dev gcc               # the benchmark's slow mount (bench/delay_fs.c; fusermount3 from fuse3)
  samba smbclient iproute2       # the test's own SMB server (tests/smb_server.py): smbd, smbpasswd, smbclient, ip
  python3-samba                  # the Samba share test: values marshalled and read by Samba's own code
  python3-pytest                 # runs every Python test (as python3 -m pytest: no program; CMake checks the module)
  util-linux mount coreutils     # a private mount namespace, a bind mount, a terminal's modes (Debian's base has them)
  qemu-system-x86 busybox-static # scripts/vm-test.sh: the virtual machine and its initramfs
  apt dpkg xz-utils              # the kernel package fetched, unpacked, its modules
  mtools dosfstools fatattr      # the FAT case: images made and read without the kernel, the attribute byte
  exfatprogs                     # the exFAT case
  e2fsprogs                      # the ksmbd case: its ext4 volume
  "$glib" libnl-3-200 libnl-genl-3-200  # ksmbd.tools' libraries: vm-test.sh unpacks ksmbd-tools, whose package conflicts with samba
  clang-format-19                # scripts/check-format.sh: one formatter version on both releases (14 and 19 lay out differently)
)
test_programs=(
  ctest:cmake
  wine:wine wineserver:wine
  clang++-19:clang-19 valgrind:valgrind
  mkntfs:ntfs-3g ntfs-3g:ntfs-3g ntfsinfo:ntfs-3g ntfsls:ntfs-3g ntfscat:ntfs-3g setfattr:attr getfattr:attr
  strace:strace
  hyperfine:hyperfine time:time pkg-config:pkg-config
  faketime:faketime strings:binutils strip:binutils
  gcc:gcc fusermount3:fuse3
  smbd:samba smbpasswd:samba smbclient:smbclient ip:iproute2
  unshare:util-linux setpriv:util-linux taskset:util-linux mount:mount stty:coreutils
  qemu-system-x86_64:qemu-system-x86 busybox:busybox-static
  apt-get:apt apt-cache:apt dpkg-deb:dpkg xz:xz-utils losetup:mount
  mformat:mtools mcopy:mtools mmd:mtools mattrib:mtools mdir:mtools mkfs.fat:dosfstools fatattr:fatattr
  mkfs.exfat:exfatprogs
  mkfs.ext4:e2fsprogs
  clang-format-19:clang-format-19
)

case "$purpose" in
build) packages=("${build_packages[@]}"); programs=("${build_programs[@]}") ;;
release)
  packages=("${build_packages[@]}" "${release_packages[@]}")
  programs=("${build_programs[@]}" "${release_programs[@]}") ;;
test)
  packages=("${build_packages[@]}" "${release_packages[@]}" "${test_packages[@]}")
  programs=("${build_programs[@]}" "${release_programs[@]}" "${test_programs[@]}") ;;
*) echo "usage: $0 [--list] build|release|test" >&2; exit 2 ;;
esac
# scripts/fresh-view.sh asks which packages a purpose names.
if [ "$list" = 1 ]; then printf '%s\n' "${packages[@]}"; exit 0; fi

# One question to dpkg for all of them: each costs a read of its whole database.
declare -A have=()
while read -r p status; do
  [ "$status" = "install ok installed" ] && have[$p]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do [ -n "${have[$p]:-}" ] || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ($purpose): ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  started=$SECONDS
  echo "  reading Debian's package lists (apt-get update)"
  $sudo apt-get update -q >/dev/null
  # apt's own account of the batch (how many packages, how much to download), then
  # from apt's status lines a line at each tenth of the download and of the
  # unpacking and setting up, and one at least every 10 s between them, with the file
  # or package at hand; the rest of apt's output is kept and shown only on failure.
  apt_log="$(mktemp /tmp/tolvane-apt.XXXXXX)"
  # Read line by line in the shell: awk (mawk) would wait for a whole buffer first.
  progress() {
    local line kind pct message step label last=$SECONDS
    local -A shown=()
    while IFS= read -r line; do
      printf '%s\n' "$line" >&3
      case "$line" in
      *" newly installed, "* | "Need to get "*) echo "  $line" ;;
      dlstatus:* | pmstatus:*)
        IFS=: read -r kind _ pct message <<<"$line"
        pct="${pct%%.*}"
        [[ "$pct" =~ ^[0-9]+$ ]] || continue
        step=$((pct / 10))
        if { [ "$kind" = pmstatus ] && [ -z "${shown[$kind]:-}" ]; } ||
           ((step > ${shown[$kind]:-0} || SECONDS - last >= 10)); then
          shown[$kind]=$step last=$SECONDS
          label="downloaded"
          [ "$kind" = pmstatus ] && label="unpacked and set up"
          printf '  %s %3d%%: %s\n' "$label" "$pct" "$message"
        fi
        ;;
      esac
    done 3>"$apt_log"
  }
  if ! $sudo apt-get install -y -q --no-install-recommends -o APT::Status-Fd=1 "${missing[@]}" 2>&1 |
    progress; then
    echo "install-deps: apt-get install failed; its output:" >&2
    cat "$apt_log" >&2
    rm -f "$apt_log"
    exit 1
  fi
  rm -f "$apt_log"
  echo "  installed in $((SECONDS - started)) s"
fi

# --- The guard -------------------------------------------------------------------

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

# Each program's way from its name on PATH to the file itself, through every link.
declare -A chain=()
for entry in "${programs[@]}"; do
  program="${entry%%:*}" package="${entry#*:}"
  [[ " ${packages[*]} " == *" $package "* ]] ||
    fail "'$program' comes from the package '$package', which is not in the $purpose packages of scripts/install-deps.sh: add it there"
  path="$(type -P "$program")" ||
    fail "'$program' is not on PATH after installing: add the Debian package that provides it ('$package'?) to the $purpose packages of scripts/install-deps.sh"
  hops="$path"
  while [ -L "$path" ]; do
    next="$(readlink "$path")"
    [[ "$next" == /* ]] || next="$(dirname "$path")/$next"
    path="$(realpath -s "$next")"
    hops+=" $path"
  done
  chain[$program]="$hops"
done

# Who owns each file; merged /usr registers some files under /bin or /sbin.
declare -A owners=()
all_paths=()
for program in "${!chain[@]}"; do
  for path in ${chain[$program]}; do
    all_paths+=("$path")
    case "$path" in
    /usr/bin/* | /usr/sbin/*) all_paths+=("${path#/usr}") ;;
    /bin/* | /sbin/*) all_paths+=("/usr$path") ;;
    esac
  done
done
# dpkg's own file lists, read at once: "dpkg-query -S" parses every list for each
# call and took most of this script's time.
while IFS= read -r line; do
  list="${line%%.list:*}" file="${line#*.list:}"
  p="${list##*/}"
  for f in "$file" "${file#/usr}" "/usr$file"; do owners[$f]+=" ${p%%:*}"; done
done < <(printf '%s\n' "${all_paths[@]}" | grep -HxF -f - /var/lib/dpkg/info/*.list || true)

# Every installed package that each named package brings: itself and its dependencies.
declare -A brings=()
while read -r package member; do brings[$package]+=" $member "; done < <("$here/dpkg-closure.sh" "${packages[@]}")

# Every file on the way must come from the named package or what it brings; the
# links that update-alternatives keeps are dpkg's too, and so are the links of
# scripts/fresh-view.sh, which lead to Debian's files.
for entry in "${programs[@]}"; do
  program="${entry%%:*}" package="${entry#*:}"
  for path in ${chain[$program]}; do
    if [ -n "${owners[$path]:-}" ]; then
      ok=""
      for p in ${owners[$path]}; do [[ "${brings[$package]:-}" == *" $p "* ]] && ok=1; done
      [ -n "$ok" ] ||
        fail "'$program' resolves to $path, which belongs to '${owners[$path]# }', not to '$package' or what it depends on: add the package that provides it to scripts/install-deps.sh"
    elif [[ "$path" != /etc/alternatives/* && "$(readlink "$path" 2>/dev/null)" != /etc/alternatives/* &&
            "$(dirname "$path")" != "${TOLVANE_FRESH_VIEW:-/nonexistent}" ]]; then
      fail "'$program' resolves to $path, which no Debian package installed (a hand install?): add the package that provides it ('$package'?) to scripts/install-deps.sh"
    fi
  done
done
