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
named="$(sed -n '/^build_packages=(/,/^)/p; /^test_packages=(/,/^)/p' "$here/install-deps.sh" |
  sed -e 's/#.*//' -e 's/.*(//' -e 's/)//' | tr ' ' '\n' | grep -v '^$' | sort -u)"
dpkg-query -W -f='${Package} ${db:Status-Abbrev} ${Priority} ${Depends}, ${Pre-Depends}\n' |
  awk -v roots="$(echo $named)" '
    $2 == "ii" {
      name = $1; prio = $3; $1 = ""; $2 = ""; $3 = ""
      gsub(/\([^)]*\)/, ""); gsub(/:[a-z0-9]+/, ""); gsub(/[|,]/, " ")
      deps[name] = $0; ok[name] = 1
      if (prio == "required") base[name] = 1
    }
    END {
      n = split(roots, r, " "); tail = 0
      for (i = 1; i <= n; i++) queue[++tail] = r[i]
      for (p in base) queue[++tail] = p
      head = 1
      while (head <= tail) {
        p = queue[head++]
        if (!(p in ok) || (p in seen)) continue
        seen[p] = 1; print p
        m = split(deps[p], d, " ")
        for (i = 1; i <= m; i++) if (!(d[i] in seen)) queue[++tail] = d[i]
      }
    }' |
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
