#!/usr/bin/env bash
# Runs a build step; when it fails, removes the files given before it and fails with its status
# (cmake/release_outputs.cmake).
#
#   or_remove.sh FILE... -- COMMAND [ARGUMENT...]
set -u
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  files+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: or_remove.sh FILE... -- COMMAND [ARGUMENT...]" >&2; exit 2; }
shift
"$@"
status=$?
if [ "$status" != 0 ]; then
  rm -f -- "${files[@]}"
  echo "the step failed: removed ${files[*]}" >&2
fi
exit "$status"
