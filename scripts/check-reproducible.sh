#!/usr/bin/env bash
# The release archives of the committed HEAD, made twice by scripts/package.sh: in two
# clones at paths of different lengths, the second two days later (faketime). Both
# must be byte-identical, hold no build path, carry the version of their name in the
# .exe's version resource, and dump a folder (the .exe under Wine).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
work="$(mktemp -d /tmp/tolvane-reproducible.XXXXXX)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all DISPLAY=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

first="$work/a/x"
second="$work/b/a-rather-longer-path/y"
git clone -q "$here" "$first"
git clone -q "$here" "$second"
(cd "$first" && scripts/package.sh >/dev/null)
(cd "$second" && faketime -f '+2d' scripts/package.sh >/dev/null)

fail() { echo "check-reproducible: $*" >&2; exit 1; }
archives=$(cd "$first" && ls dist/*)
[ "$(echo $archives)" = "$(cd "$second" && echo dist/*)" ] || fail "the two builds made different archives"
for f in $archives build/release-linux/tolvane build/release-windows/tolvane.exe; do
  cmp "$first/$f" "$second/$f" || fail "$f differs between the two builds"
  for clone in "$first" "$second"; do
    ! strings -a "$first/$f" | grep -q -e "$clone" -e "$work" || fail "$f holds the build path $clone"
  done
done

version="$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$first/CMakeLists.txt")"
zip="$first/dist/tolvane-$version-windows-x86_64.zip"
tgz="$first/dist/tolvane-$version-linux-x86_64.tar.gz"
mkdir "$work/windows" "$work/linux" "$work/folder"
python3 -m zipfile -e "$zip" "$work/windows"
tar -xzf "$tgz" -C "$work/linux"
[ "$(ls "$work/windows" | tr '\n' ' ')" = "LICENSE README.md tolvane.exe " ] || fail "the zip holds $(ls "$work/windows")"
[ "$(ls "$work/linux" | tr '\n' ' ')" = "LICENSE README.md tolvane " ] || fail "the tar.gz holds $(ls "$work/linux")"
resource="$(x86_64-w64-mingw32-windres -i "$work/windows/tolvane.exe" -O rc)"
for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
             "\"OriginalFilename\", \"tolvane.exe\"" "\"ProductName\", \"tolvane\""; do
  grep -qF "VALUE $value" <<<"$resource" || fail "the .exe's version resource lacks $value"
done

: > "$work/folder/a file"
"$work/linux/tolvane" "$work/folder" || fail "the packaged Linux tool ended with $?"
grep -q "^  dwFileAttributes" "$work"/linux/Tolvane-*.log || fail "the packaged Linux tool wrote no dump"
"$here/scripts/wine-run.sh" "$work/windows/tolvane.exe" "Z:${work//\//\\}\\folder" </dev/null >/dev/null 2>&1 \
  || fail "the packaged .exe ended with $?"
grep -q "^a file" "$work"/windows/Tolvane-*.log || fail "the packaged .exe wrote no dump"

echo "reproducible: $(cd "$first/dist" && sha256sum -- * | tr '\n' ' ')"
echo "version $version in the .exe's resource; both packaged tools dumped a folder"
