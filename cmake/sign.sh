#!/usr/bin/env bash
# Signs a PE file in place with Authenticode, SHA-256 (the build's signing step, cmake/signing.cmake).
#
#   sign.sh [--osslsigncode PROGRAM] --cert FILE.p12 --password-file FILE [--timestamp URL] EXE
#
# The password stays in its file: osslsigncode reads it from there (-readpass), so it appears on
# no command line and in no log. On any failure EXE is removed, so that no unsigned file is left
# where the signed one belongs, and the next build links and signs again.
set -uo pipefail

osslsigncode=osslsigncode cert='' password_file='' timestamp='' exe=''
while [ $# -gt 0 ]; do
  case "$1" in
    --osslsigncode) osslsigncode=$2; shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --password-file) password_file=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    -*) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
    *) exe=$1; shift ;;
  esac
done
if [ -z "$cert" ] || [ -z "$password_file" ] || [ -z "$exe" ]; then
  echo "usage: sign.sh [--osslsigncode PROGRAM] --cert FILE.p12 --password-file FILE [--timestamp URL] EXE" >&2
  exit 2
fi

name=$(basename "$exe")
fail() {
  echo "signing $name failed: $1" >&2
  rm -f "$exe" "$signed"
  exit 1
}
signed="$exe.signing"
[ -r "$cert" ] || fail "cannot read the certificate $cert"
[ -r "$password_file" ] || fail "cannot read the password file $password_file"

args=(sign -pkcs12 "$cert" -readpass "$password_file" -h sha256)
[ -n "$timestamp" ] && args+=(-ts "$timestamp")
rm -f "$signed"
if ! output=$("$osslsigncode" "${args[@]}" -in "$exe" -out "$signed" 2>&1); then
  if grep -qiE 'wrong password|mac verify failure' <<<"$output"; then
    fail "the password in $password_file does not open the certificate $cert (wrong password?)"
  fi
  if [ -n "$timestamp" ] && grep -qiE 'timestamp|curl|http' <<<"$output"; then
    fail "no timestamp from $timestamp ($(grep -m1 -iE 'http|timestamp' <<<"$output"))"
  fi
  fail "osslsigncode: $(tr '\n' ' ' <<<"$output")"
fi
mv -f "$signed" "$exe" || fail "cannot replace $exe"
