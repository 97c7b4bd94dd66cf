#!/usr/bin/env bash
# Runs a Windows program under Wine, with no display and quiet; the prefix comes
# from WINEPREFIX (scripts/test-windows.sh makes a throw-away one).
# Never the user's own ~/.wine: without a prefix, one of ours in the temporary folder.
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/tolvane-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export DISPLAY=
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
