#!/usr/bin/env bash
# The Wine prefix of a test run (WINEPREFIX): `start` makes it fresh and starts its
# server, `stop` stops the server and removes the prefix. The server and Wine's
# helper processes get streams of their own: started by a test, they would hold
# that test's output pipe open until they exit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${WINEPREFIX:?the prefix to make or remove}"
export WINEPREFIX
case "${1:-}" in
start)
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 </dev/null
  "$here/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
  ;;
stop)
  wineserver -k >/dev/null 2>&1 || true
  # -k only asks: the server may still be saving the registry into the prefix.
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
