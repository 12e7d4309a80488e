# shellcheck shell=bash
# Figures the bench scripts print, sourced by them.

# The best (smallest) or median of the values given: stat_of best|median VALUE...
stat_of() {
  local how=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v how="$how" '{v[NR] = $1} END {print how == "best" ? v[1] : v[int((NR + 1) / 2)]}'
}
# $1 / $2, either of them an expression bc can read.
ratio() { echo "($1) / ($2)" | bc -l; }
