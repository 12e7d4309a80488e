#!/usr/bin/env bash
# A stand-in for a signing service's client, run by the signing tests as VENTREL_SIGN_COMMAND:
# signs FILE in place with a .p12, timestamped, as such a client signs with the service's key; and
# writes the arguments it was given, one a line, to the file --args-out names.
#
#   client --p12 FILE --password-file FILE --timestamp URL --args-out FILE [--note TEXT] FILE
set -uo pipefail
given=("$@")
p12='' password_file='' timestamp='' args_out='' file=''
while [ $# -gt 0 ]; do
  case "$1" in
    --p12) p12=$2; shift 2 ;;
    --password-file) password_file=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --args-out) args_out=$2; shift 2 ;;
    --note) shift 2 ;;
    *) file=$1; shift ;;
  esac
done
printf '%s\n' "${given[@]}" >"$args_out" || exit 1
osslsigncode sign -pkcs12 "$p12" -readpass "$password_file" -h sha256 -ts "$timestamp" -in "$file" -out "$file.tmp" \
  >/dev/null || exit 1
mv "$file.tmp" "$file"
echo "client: signed $file"
