#!/usr/bin/env bash
# A release engineer's signed build, each way, from one configure line: the whole project
# configured afresh (cmake --fresh: nothing kept from the way before, the objects reused) with a
# .p12, with a key on a (SoftHSM) token, and with a sign command, then ventrel-setup built. The
# configure says in one line which way signs; the exe verifies against the test CA with a timestamp
# from a local RFC 3161 server, and its report and SBOM hash it as signed. The first build compiles
# the project; the others relink and sign.
#
# usage: signing_build_test.sh SOURCE_DIR WORK_DIR GENERATOR
set -uo pipefail
source_dir=$1 work=$(realpath -m "$2") generator=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source "$source_dir/tests/release/signing_fixtures.sh"
# Only what each case gives signs.
unset "${!VENTREL_SIGN_@}"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
signing_fixtures "$work" || exit 1
trap stop_tsa EXIT
start_tsa "$work" || exit 1
sign_client "$work/signing service" || exit 1

# shellcheck disable=SC2034  # the table's options take it through eval
timestamp=(-DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url")
arguments=()
while IFS='|' read -r way line options; do
  eval "arguments=($options)"
  if ! cmake --fresh -S "$source_dir" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DVENTREL_SIGN_CA="$work/ca.pem" \
         "${arguments[@]}" >"$way.configure.log" 2>&1; then
    fail "$way: the configure failed: $(tail -5 "$way.configure.log")"
    continue
  fi
  [ "$(grep -c "^-- Signing: " "$way.configure.log")" = 1 ] && grep -qF -- "-- Signing: ventrel-setup is signed $line" "$way.configure.log" ||
    fail "$way: no one line naming the way: $(grep Signing "$way.configure.log")"
  if cmake --build "$work/build" --target ventrel-setup >"$way.build.log" 2>&1; then
    check_signed build/ventrel-setup.exe build/ventrel-setup.report.json build/ventrel-setup.cdx.json
  else
    fail "$way: the build failed: $(tail -5 "$way.build.log")"
  fi
  no_secrets "$way".*.log build/CMakeCache.txt build/signing build/build.ninja
done <<TABLE
p12|with the .p12 $work/signer.p12 (timestamp from $tsa_url; verified against $work/ca.pem)|-DVENTREL_SIGN_CERT=$work/signer.p12 -DVENTREL_SIGN_PASSWORD_FILE=$work/password.txt "\${timestamp[@]}"
token|with the key $token_key on the token of $token_module, chain $work/chain.pem (timestamp from $tsa_url;|-DVENTREL_SIGN_PKCS11_MODULE=$token_module "-DVENTREL_SIGN_KEY=\$token_key" -DVENTREL_SIGN_CERT=$work/chain.pem -DVENTREL_SIGN_PASSWORD_FILE=$work/pin.txt "\${timestamp[@]}"
command|by the command $work/signing service/client (any timestamp is the command's own;|"-DVENTREL_SIGN_COMMAND='$work/signing service/client' --p12 $work/signer.p12 --password-file $work/password.txt --timestamp $tsa_url --args-out $work/client-args.txt {file}"
TABLE

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "signing builds: all checks passed"
rm -rf "$work"
