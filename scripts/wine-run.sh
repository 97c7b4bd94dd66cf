#!/usr/bin/env bash
# Runs a Windows program under Wine, with no display and quiet; the prefix comes
# from WINEPREFIX (scripts/test.sh makes a throw-away one).
export WINEDEBUG="${WINEDEBUG:--all}"
export DISPLAY=
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
