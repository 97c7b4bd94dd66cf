#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the listing's tests
# under ThreadSanitizer, the Windows suite under Wine, the fuzz targets for a bounded
# time, memcheck on the tool, and the release archives built twice from clean clones
# and compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
# Installs the toolchain, then checks that every program below comes from its package.
scripts/install-deps.sh test

jobs="$(nproc)"

echo "== Linux"
scripts/build.sh
ctest --test-dir build/linux --output-on-failure -j "$jobs"

echo "== Linux, AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=ON >/dev/null
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== Linux, ThreadSanitizer: the listing's window and what runs it"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_WERROR=ON -DTOLVANE_TSAN=ON >/dev/null
cmake --build build/tsan --target unit_tests end_to_end_tests tolvane
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R '^(window|find)\.|same_log|concurrent_runs|changes_while'

echo "== memcheck on the tool"
scripts/memcheck.sh

echo "== fuzz targets, bounded time"
scripts/fuzz.sh

echo "== Windows, cross-built with MinGW-w64, under Wine"
scripts/test-windows.sh

echo "== Release archives: two clean clones of HEAD, built two days apart, identical"
scripts/check-reproducible.sh
