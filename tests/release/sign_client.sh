#!/usr/bin/env bash
# A stand-in for a signing service's client, run by the signing tests as VENTREL_SIGN_COMMAND:
# signs FILE in place with a .p12, timestamped, as such a client signs with the service's key; and
# writes the arguments it was given, one a line, to the file --args-out names.
#   --append N   first appends N bytes to FILE, which the signature then covers (a client that
#                slips something in)
#   --hold FILE  while FILE exists, says so in FILE.held and waits before signing (a signing
#                service that takes its time, for a build stopped while it signs)
#   --legacy-timestamp  timestamps with the older Authenticode protocol (signtool /t), which
#                countersigns, rather than RFC 3161
#
#   client --p12 FILE --password-file FILE --timestamp URL --args-out FILE [--note TEXT]
#          [--append N] [--hold FILE] [--legacy-timestamp] FILE
set -uo pipefail
given=("$@")
p12='' password_file='' timestamp='' args_out='' file='' append=0 hold='' timestamp_option=-ts
while [ $# -gt 0 ]; do
  case "$1" in
    --p12) p12=$2; shift 2 ;;
    --password-file) password_file=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --args-out) args_out=$2; shift 2 ;;
    --note) shift 2 ;;
    --append) append=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --legacy-timestamp) timestamp_option=-t; shift ;;
    *) file=$1; shift ;;
  esac
done
printf '%s\n' "${given[@]}" >"$args_out" || exit 1
if [ -n "$hold" ] && [ -e "$hold" ]; then
  echo $$ >"$hold.held"
  while [ -e "$hold" ]; do sleep 0.2; done
fi
if [ "$append" -gt 0 ]; then
  head -c "$append" /dev/zero | tr '\0' x >>"$file" || exit 1
fi
osslsigncode sign -pkcs12 "$p12" -readpass "$password_file" -h sha256 "$timestamp_option" "$timestamp" -in "$file" -out "$file.tmp" \
  >/dev/null || exit 1
mv "$file.tmp" "$file"
echo "client: signed $file"
