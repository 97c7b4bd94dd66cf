#!/usr/bin/env bash
# For each package named, every installed package it brings: itself and what it
# depends on (Depends and Pre-Depends, through every level; of alternatives, each
# one installed), one line "named brought" each. Shared by scripts/install-deps.sh
# and scripts/fresh-view.sh.
#   scripts/dpkg-closure.sh PACKAGE...
set -euo pipefail
dpkg-query -W -f='${Package} ${db:Status-Abbrev} ${Depends}, ${Pre-Depends}\n' |
  awk -v roots="$*" '
    $2 == "ii" {
      name = $1; $1 = ""; $2 = ""
      gsub(/\([^)]*\)/, ""); gsub(/:[a-z0-9]+/, ""); gsub(/[|,]/, " ")
      deps[name] = $0; ok[name] = 1
    }
    END {
      n = split(roots, root, " ")
      for (r = 1; r <= n; r++) {
        delete seen; queue[1] = root[r]; head = 1; tail = 1
        while (head <= tail) {
          p = queue[head++]
          if (!(p in ok) || (p in seen)) continue
          seen[p] = 1; print root[r], p
          m = split(deps[p], d, " ")
          for (i = 1; i <= m; i++) if (!(d[i] in seen)) queue[++tail] = d[i]
        }
      }
    }'
