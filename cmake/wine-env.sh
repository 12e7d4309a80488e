#!/usr/bin/env bash
# The one definition of the Wine environment the Windows tests run in: a prefix and HOME of the
# run's own under a root folder (never the user's), no debug output, and no Mono or Gecko install
# prompts. Everything that starts Wine for a test takes it from here:
#
#   source cmake/wine-env.sh
#   wine_env ROOT [OVERRIDES]   exports WINEPREFIX, HOME, WINEDEBUG and WINEDLLOVERRIDES (OVERRIDES
#                               are appended to the DLL overrides, e.g. "tasklist.exe=n")
#   wine_boot                   makes the prefix with one wineserver kept alive for the whole run:
#                               without it every program started pays for a fresh server
#   wine_stop                   ends that wineserver
#   "$WINE" program.exe ...     runs a program
#
#   bash cmake/wine-env.sh exports ROOT [OVERRIDES]   prints the variables as NAME=VALUE lines, for
#                                                      test programs that are not shell scripts
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_env() {
  local root=$1 extra=${2:-}
  mkdir -p "$root/home"
  export WINEPREFIX="$root/prefix" HOME="$root/home"
  export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=${extra:+;$extra}"
}

wine_boot() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p >/dev/null 2>&1 || true  # one may be running already for this prefix
  "$WINE" wineboot -i >/dev/null 2>&1
}

wine_stop() { "$WINESERVER" -k >/dev/null 2>&1 || true; }

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = exports ]; then
  wine_env "$2" "${3:-}"
  printf '%s\n' "WINEPREFIX=$WINEPREFIX" "HOME=$HOME" "WINEDEBUG=$WINEDEBUG" "WINEDLLOVERRIDES=$WINEDLLOVERRIDES"
fi
