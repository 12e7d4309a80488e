#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's own environment (cmake/wine-env.sh).
# scripts/test.sh sets VENTREL_WINE_ROOT and keeps one wineserver alive around the whole run.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wine_env "${VENTREL_WINE_ROOT:-${TMPDIR:-/tmp}/ventrel-wine-$(id -u)}"
exec "$WINE" "$@"
