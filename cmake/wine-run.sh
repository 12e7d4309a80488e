#!/usr/bin/env bash
# Runs a Windows program under Wine with the test run's own prefix and HOME, never the user's.
# scripts/test.sh sets VENTREL_WINE_ROOT and keeps one wineserver alive around the whole run.
root="${VENTREL_WINE_ROOT:-${TMPDIR:-/tmp}/ventrel-wine-$(id -u)}"
mkdir -p "$root/home"
export WINEPREFIX="$root/prefix" HOME="$root/home"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec /usr/lib/wine/wine64 "$@"
