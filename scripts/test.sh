#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the listing's tests
# under ThreadSanitizer, memcheck on the tool, the fuzz targets for a bounded time,
# the Windows suite under Wine, and the release archives built twice from clean
# clones and compared. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh

stage() {  # title, then the command
  local title="$1" start="$SECONDS"
  shift
  echo "== $title"
  "$@"
  echo "== $title: $((SECONDS - start)) s"
}

# Installs the toolchain, then checks that every program below comes from its package.
stage "Packages" scripts/install-deps.sh test
export TOLVANE_DEPS_CHECKED=test
stage "Linux" cmake --workflow --preset linux
stage "Linux, AddressSanitizer and UndefinedBehaviorSanitizer" cmake --workflow --preset sanitize
stage "Linux, ThreadSanitizer: the listing's window and what runs it" cmake --workflow --preset tsan
stage "memcheck on the tool" scripts/memcheck.sh
stage "fuzz targets, bounded time" scripts/fuzz.sh
stage "Windows, cross-built with MinGW-w64, under Wine" scripts/test-windows.sh
stage "Release archives: two clean clones of HEAD, built two days apart, identical" \
  scripts/check-reproducible.sh
echo "== all stages passed in $SECONDS s"
