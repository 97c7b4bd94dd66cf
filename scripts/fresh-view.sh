#!/usr/bin/env bash
# Runs a command as a fresh Debian machine would see it: with a PATH of links to the
# programs of Debian's required base and of the packages scripts/install-deps.sh
# names (with what they depend on), and nothing else. A program that a script, a
# test or CMake calls and that only a hand install provides is then not found.
#   scripts/fresh-view.sh scripts/test.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
view="$(mktemp -d /tmp/tolvane-view.XXXXXX)"
trap 'rm -rf "$view"' EXIT
named="$("$here/install-deps.sh" --list test)"
required="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev} ${Priority}\n' | awk '$2 == "ii" && $3 == "required" { print $1 }')"
"$here/dpkg-closure.sh" $named $required | cut -d' ' -f2 | sort -u |
  xargs dpkg-query -L 2>/dev/null | grep -E '^(/usr)?/s?bin/[^/]+$' | sort -u |
  while read -r file; do
    [ -x "$file" ] && [ ! -d "$file" ] && ln -sf "$file" "$view/$(basename "$file")"
  done
# The links that update-alternatives keeps (c++, cc, wine, ...) point into /etc/alternatives.
for link in /usr/bin/* /usr/sbin/*; do
  alternative="$(readlink "$link" 2>/dev/null)" || continue
  if [[ "$alternative" == /etc/alternatives/* ]] && [ -e "$link" ] &&
     [ -e "$view/$(basename "$(readlink "$alternative")")" ]; then
    ln -sf "$link" "$view/$(basename "$link")"
  fi
done
echo "fresh view: $(ls "$view" | wc -l) programs in $view"
TOLVANE_FRESH_VIEW="$view" PATH="$view" "$@"
