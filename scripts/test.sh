#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the listing's tests
# under ThreadSanitizer, memcheck on the tool, the fuzz targets for a bounded time,
# the Windows suite under Wine, the kernel's FAT, exFAT, ntfs3 and cifs drivers and its
# SMB server (ksmbd) in virtual machines on the kernels of the Debian release this
# machine runs (12: 6.1 and 6.12; 13: 6.12), and the release archives built twice from
# clean clones and compared.
#
# The stages that do not depend on each other run at once, as many as the machine
# has CPUs for (TOLVANE_STAGES, by default three quarters of the CPUs, at least 2); each
# builds and tests with half of them (CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL).
# A stage's output goes to build/stages/<name>.log and is shown when it ends, with how
# long it took and the CPU time of what it ran; the first stage that fails is named,
# its log shown, the others stopped, and the command ends with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
self="$PWD/scripts/test.sh"

cpus="$(nproc)"
# Each suite tests on half the CPUs (at least 2), since several run at once: on 8 CPUs,
# with each on all 8, the command took 152 s and 18.6 CPU-minutes, with 4 each 129 s
# and 15.1 (contended, the same tests cost more CPU).
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((cpus / 2 > 2 ? cpus / 2 : 2))}"
# Each build compiles on half of them too: from an empty cache, with ninja's own
# default (the CPUs and 2) in each of the six builds at once, the command took 308 s
# and 36 CPU-minutes, with 4 jobs each 285 s and 33.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$CTEST_PARALLEL_LEVEL}"
logs="$PWD/build/stages"

# The stages: a name, a title, and what it runs. A stage that needs another's build
# waits for it (await), so it can start its own work first.
titles=(
  [0]="linux:Linux"
  [1]="vm:Kernel drivers in virtual machines, the release's kernels: vfat, exfat, ntfs3, cifs, ksmbd"
  [2]="sanitize:Linux, AddressSanitizer and UndefinedBehaviorSanitizer"
  [3]="reproducible:Release archives: two clean clones of HEAD, built two days apart, identical"
  [4]="windows:Windows, cross-built with MinGW-w64, under Wine"
  [5]="tsan:Linux, ThreadSanitizer: the listing's window and what runs it"
  [6]="fuzz:fuzz targets, bounded time"
  [7]="memcheck:memcheck on the tool"
  [8]="thread-safety:Linux, clang's thread-safety analysis of the annotated mutexes, every source alone, the tests' too"
  [9]="format:Sources laid out as .clang-format says"
)

# The status file of a stage's milestone: "linux-tool" once the Linux tool and the
# fault shim the virtual machine hands in beside it are built, "linux-built" once the
# rest of the Linux build is.
mark() { echo "$2" >"$logs/$1.done"; }
await() {  # a milestone of another stage; fails when that stage failed before it
  until [ -f "$logs/$1.done" ]; do sleep 0.5; done
  [ "$(cat "$logs/$1.done")" = 0 ] || { echo "test.sh: $1 did not come about"; return 1; }
}

# Builds run below the tests' priority: a test that waits for the kernel, a server or
# Wine meets less of the compilers' load (Wine's server kills a process that takes
# more than a second to exit once it has ended).
build() {  # PRESET [cmake --build's options]
  local preset="$1"
  shift
  nice -n 10 cmake --preset "$preset" >/dev/null
  nice -n 10 cmake --build --preset "$preset" "$@"
}

stage_body() {
  case "$1" in
  linux)
    # The tool first, for the virtual machine and memcheck, which need nothing else but
    # the fault shim (the VM's FAT case; from an empty cache the whole build ends 260 s
    # in, beside the other stages').
    # Windows' side-by-side test still waits for the whole build: started sooner,
    # Wine's tests ran beside every build and cost 2.6 times their CPU time.
    local built=0
    build linux --target tolvane fault_shim || built=$?
    mark linux-tool "$built"
    [ "$built" = 0 ] || return "$built"
    build linux || built=$?
    mark linux-built "$built"
    [ "$built" = 0 ] || return "$built"
    ctest --preset linux ;;
  windows)
    # The cross build needs nothing of the Linux one; its side-by-side test needs the
    # Linux tool, so the tests wait for that.
    build windows
    await linux-built
    scripts/test-windows.sh ;;
  sanitize | tsan) build "$1" && ctest --preset "$1" ;;
  fuzz) nice -n 10 scripts/fuzz.sh ;;
  thread-safety) build thread-safety ;;
  format) scripts/check-format.sh ;;
  memcheck) await linux-tool && scripts/memcheck.sh ;;
  vm) await linux-tool && scripts/vm-test.sh build/linux/tolvane ;;
  reproducible) scripts/check-reproducible.sh ;;
  *) echo "test.sh: no stage $1" >&2; return 2 ;;
  esac
}

if [ "${1:-}" = --stage ]; then
  # The CPU time of what the stage ran (bash's `times`, second line: its children),
  # however it ends: the stage's body stops at its first failure (set -e).
  cpu_file="$logs/$2.cpu"  # read when the stage ends, wherever it ends (a function's $2 is its own)
  trap 'times >"$cpu_file"' EXIT
  # The command that stopped the stage is named at the log's end, whatever it printed.
  set -E
  trap 'echo "test.sh: stage ${stage}: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
  stage="$2"
  stage_body "$2"
  exit
fi

banner() { echo "== $*"; }

banner "Packages"
start="$SECONDS"
scripts/install-deps.sh test
export TOLVANE_DEPS_CHECKED=test
banner "Packages: $((SECONDS - start)) s"

rm -rf "$logs"
mkdir -p "$logs"
# Three quarters of the CPUs, at least two: several stages spend long stretches in
# one thread (the virtual machine, Wine, the fuzz targets, a stage waiting for the
# Linux build), and the builds run below the tests' priority.
slots="${TOLVANE_STAGES:-$((cpus * 3 / 4 > 2 ? cpus * 3 / 4 : 2))}"
banner "$cpus CPUs: up to $slots stages at once, each building with $CMAKE_BUILD_PARALLEL_LEVEL jobs and testing on $CTEST_PARALLEL_LEVEL"

declare -A pid_of=() title_of=() start_of=()
order=()
for entry in "${titles[@]}"; do
  order+=("${entry%%:*}")
  title_of[${entry%%:*}]="${entry#*:}"
done

stop_all() {
  for name in "${!pid_of[@]}"; do kill -TERM -- "-${pid_of[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop_all' INT TERM

# Each stage runs in a process group of its own, so that stopping it stops what it started.
launch() {
  local name="$1"
  banner "${title_of[$name]}: started"
  setsid "$self" --stage "$name" </dev/null >"$logs/$name.log" 2>&1 &
  pid_of[$name]=$!
  start_of[$name]=$SECONDS
}

# ", CPU 1m2.5s user 0m3.0s system" from what the stage ran; nothing where it was not read.
cpu_of() {
  local user system
  { read -r _ && read -r user system; } 2>/dev/null <"$logs/$1.cpu" || return 0
  echo ", CPU $user user $system system"
}

# The stage that just ended, and its status.
reap() {
  local name status
  while :; do
    for name in "${!pid_of[@]}"; do
      if ! kill -0 "${pid_of[$name]}" 2>/dev/null; then
        status=0
        wait "${pid_of[$name]}" || status=$?
        unset "pid_of[$name]"
        # A Linux stage that ended before its build did: what waits for that build stops.
        if [ "$name" = linux ]; then
          for milestone in linux-tool linux-built; do
            [ -f "$logs/$milestone.done" ] || mark "$milestone" 1
          done
        fi
        if [ "$status" != 0 ]; then
          cat "$logs/$name.log"
          banner "${title_of[$name]}: FAILED with status $status after $((SECONDS - start_of[$name])) s"
          stop_all
          exit "$status"
        fi
        tail -n 3 "$logs/$name.log" | sed 's/^/   /'
        banner "${title_of[$name]}: $((SECONDS - start_of[$name])) s$(cpu_of "$name")"
        return
      fi
    done
    sleep 0.5
  done
}

for name in "${order[@]}"; do
  while [ "${#pid_of[@]}" -ge "$slots" ]; do reap; done
  launch "$name"
done
while [ "${#pid_of[@]}" -gt 0 ]; do reap; done
banner "all stages passed in $SECONDS s (logs in build/stages)"
