#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows tool as Release from
# clean build folders (the release-linux and release-windows presets), and writes
# the release archives into dist/. The same commit gives the same bytes wherever it
# is cloned and whenever it is built: no build path or link time reaches the
# binaries, the archives' members are dated at the commit's time
# (SOURCE_DATE_EPOCH), and their order and owner are fixed after CPack has packed
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-path.sh
scripts/install-deps.sh release

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
version="$(scripts/version.sh)"

# The two builds at once: neither needs the other, and each has serial steps
# (configuring, linking, packing) that leave CPUs free.
mkdir -p build
builds=()
for preset in release-linux release-windows; do
  rm -rf "build/$preset"
  cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1 &
  builds+=("$!:$preset")
done
for build in "${builds[@]}"; do
  wait "${build%%:*}" || { cat "build/${build#*:}.log"; echo "package.sh: the ${build#*:} build failed" >&2; exit 1; }
done

rm -rf dist
mkdir dist
cp "build/release-linux/tolvane-$version-linux-x86_64.tar.gz" \
   "build/release-windows/tolvane-$version-windows-x86_64.zip" dist/
python3 scripts/normalize_archive.py dist/*
(cd dist && sha256sum "tolvane-$version-linux-x86_64.tar.gz" "tolvane-$version-windows-x86_64.zip")
