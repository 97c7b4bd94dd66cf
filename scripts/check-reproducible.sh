#!/usr/bin/env bash
# The release archives of the committed HEAD, made twice by scripts/package.sh: in two
# clones at paths of different lengths, the second two days later (faketime) and
# compiled afresh, past the compiler cache. Both must hold no build path (neither
# the binaries nor the archives' members, unpacked), be byte-identical, carry the
# version of their name in the .exe's version resource, and dump a folder (the .exe
# under Wine).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/debian-path.sh"
"$here/scripts/install-deps.sh"
export TOLVANE_DEPS_CHECKED=test
work="$(mktemp -d /tmp/tolvane-reproducible.XXXXXX)"
export WINEPREFIX="$work/wine"  # scripts/wine-run.sh sets the rest of Wine's environment
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

first="$work/a/x"
second="$work/b/a-rather-longer-path/y"
git clone -q "$here" "$first"
git clone -q "$here" "$second"
fail() { echo "check-reproducible: $*" >&2; exit 1; }

# The first build may take what the compiler cache holds from builds at other
# paths; the second compiles everything afresh with no cache at all, so a path or a
# time that reached the cache shows as a difference. The two run at once, and
# neither can read what the other compiles. (An empty cache of its own took 183
# CPU-seconds for that build, none 103.)
# Below the priority of what tests run beside this.
(cd "$first" && nice -n 10 scripts/package.sh >/dev/null) &
first_build=$!
(cd "$second" && CCACHE_DISABLE=1 faketime -f '+2d' nice -n 10 scripts/package.sh >/dev/null) &
second_build=$!
wait "$first_build" || fail "the build in the first clone failed"
wait "$second_build" || fail "the build in the second clone, two days on, failed"
archives=$(cd "$first" && ls dist/*)
[ "$(echo $archives)" = "$(cd "$second" && echo dist/*)" ] || fail "the two builds made different archives"
binaries="build/release-linux/tolvane build/release-windows/tolvane.exe"

# Each clone's binaries and the members of its archives, unpacked, must hold no
# path of a build: neither a clone's nor that of any earlier run of this check
# (through the cache), nor this checkout's.
leaks=""
for clone in "$first" "$second"; do
  mkdir -p "$clone-members/zip" "$clone-members/tar"
  python3 -m zipfile -e "$clone"/dist/*.zip "$clone-members/zip"
  tar -xzf "$clone"/dist/*.tar.gz -C "$clone-members/tar"
  for file in $(for f in $binaries; do echo "$clone/$f"; done) $(find "$clone-members" -type f); do
    found="$(strings -a "$file" | grep -o -e '/tmp/tolvane-reproducible\.[^[:space:]"]*' -e "$here" | sort -u)" || true
    [ -z "$found" ] || leaks+="  ${file#"$work/"} holds $(echo $found)"$'\n'
  done
done
[ -z "$leaks" ] || fail "build paths in the release:"$'\n'"${leaks%$'\n'}"

for f in $archives $binaries; do
  cmp "$first/$f" "$second/$f" || fail "$f differs between the two builds"
done

version="$("$here/scripts/version.sh" "$first")"
[ "$(echo $archives)" = "dist/tolvane-$version-linux-x86_64.tar.gz dist/tolvane-$version-windows-x86_64.zip" ] ||
  fail "the archives are $(echo $archives), not those of version $version"
windows="$first-members/zip" linux="$first-members/tar"
[ "$(ls "$windows" | tr '\n' ' ')" = "LICENSE README.md tolvane.exe " ] || fail "the zip holds $(ls "$windows")"
[ "$(ls "$linux" | tr '\n' ' ')" = "LICENSE README.md tolvane " ] || fail "the tar.gz holds $(ls "$linux")"
resource="$(x86_64-w64-mingw32-windres -i "$windows/tolvane.exe" -O rc)"
for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
             "\"OriginalFilename\", \"tolvane.exe\"" "\"ProductName\", \"tolvane\""; do
  grep -qF "VALUE $value" <<<"$resource" || fail "the .exe's version resource lacks $value"
done

mkdir "$work/folder"
: > "$work/folder/a file"
"$linux/tolvane" "$work/folder" || fail "the packaged Linux tool ended with $?"
grep -q "^  dwFileAttributes" "$linux"/Tolvane-*.log || fail "the packaged Linux tool wrote no dump"
"$here/scripts/wine-run.sh" "$windows/tolvane.exe" "Z:${work//\//\\}\\folder" </dev/null >/dev/null 2>&1 \
  || fail "the packaged .exe ended with $?"
grep -q "^a file" "$windows"/Tolvane-*.log || fail "the packaged .exe wrote no dump"

echo "reproducible: $(cd "$first/dist" && sha256sum -- * | tr '\n' ' ')"
echo "version $version in the .exe's resource; both packaged tools dumped a folder"
