#!/usr/bin/env bash
# A release engineer's signed build, each way, from one configure line: the whole project
# configured and built once, then configured again for each way of signing (every signing input
# given, the other ways' emptied: nothing kept from the way before) with a .p12, with a key on a
# (SoftHSM) token whose signer is pinned, and with a sign command, each time ventrel-setup built.
# One compile serves them all: a way after the first compiles nothing, it links and signs. The
# configure says in one line which way signs; the exe verifies against the test CA with a timestamp
# from a local RFC 3161 server, its report, SBOM and closing lines name the signer and hash it as
# signed. Then, with the real link: a sign command that adds bytes under its signature fails the
# build and leaves no exe; a build killed while it signs leaves no exe where the signed one
# belongs, and the same build run again leaves a signed one.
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
client="$work/signing service/client"

# configure NAME [cmake option...]: configures build/ for one way, every signing input given (those
# of the other ways empty); output in NAME.configure.log. The first configure is a fresh one.
fresh=--fresh
configure() {
  local name=$1; shift
  cmake $fresh -S "$source_dir" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DVENTREL_SIGN_CA="$work/ca.pem" \
    -DVENTREL_SIGN_CERT= -DVENTREL_SIGN_PASSWORD_FILE= -DVENTREL_SIGN_PKCS11_MODULE= -DVENTREL_SIGN_KEY= \
    -DVENTREL_SIGN_COMMAND= -DVENTREL_SIGN_TIMESTAMP_URL= -DVENTREL_SIGN_FINGERPRINT= "$@" >"$name.configure.log" 2>&1
  local status=$?
  fresh=
  return $status
}
exe=build/ventrel-setup.exe
signed_by_command() {  # the sign command's line, with extra client options
  printf '%s' "-DVENTREL_SIGN_COMMAND='$client' --p12 $work/signer.p12 --password-file $work/password.txt --timestamp $tsa_url --args-out $work/client-args.txt $* {file}"
}

# shellcheck disable=SC2034  # the table's options take them through eval
timestamp=(-DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url")
own_fingerprint=$(fingerprint "$work/signer.pem" sha256)
arguments=()
first=1
while IFS='|' read -r way line options; do
  eval "arguments=($options)"
  if ! configure "$way" "${arguments[@]}"; then
    fail "$way: the configure failed: $(tail -5 "$way.configure.log")"
    continue
  fi
  [ "$(grep -c "^-- Signing: " "$way.configure.log")" = 1 ] && grep -qF -- "-- Signing: ventrel-setup is signed $line" "$way.configure.log" ||
    fail "$way: no one line naming the way: $(grep Signing "$way.configure.log")"
  if cmake --build "$work/build" --target ventrel-setup >"$way.build.log" 2>&1; then
    check_signed "$exe" build/ventrel-setup.report.json build/ventrel-setup.cdx.json "$way.build.log"
    [ -e "$exe.signing" ] && fail "$way: the copy being signed was left"
  else
    fail "$way: the build failed: $(tail -5 "$way.build.log")"
  fi
  # The compile is shared: after the first way, a way links and signs.
  [ $first = 1 ] || ! grep -E "Building (CXX|C|ASM|RC) object" "$way.build.log" ||
    fail "$way: the build compiled again what the way before had compiled"
  first=0
  no_secrets "$way".*.log build/CMakeCache.txt build/signing build/build.ninja
done <<TABLE
p12|with the .p12 $work/signer.p12 (timestamp from $tsa_url; verified against $work/ca.pem)|-DVENTREL_SIGN_CERT=$work/signer.p12 -DVENTREL_SIGN_PASSWORD_FILE=$work/password.txt "\${timestamp[@]}"
token|with the key $token_key on the token of $token_module, chain $work/chain.pem (timestamp from $tsa_url; verified against $work/ca.pem; signer pinned to SHA-256 $own_fingerprint)|-DVENTREL_SIGN_PKCS11_MODULE=$token_module "-DVENTREL_SIGN_KEY=\$token_key" -DVENTREL_SIGN_CERT=$work/chain.pem -DVENTREL_SIGN_PASSWORD_FILE=$work/pin.txt "\${timestamp[@]}" -DVENTREL_SIGN_FINGERPRINT=\$own_fingerprint
command|by the command $work/signing service/client (any timestamp is the command's own;|"\$(signed_by_command)"
TABLE

# --- a sign command that adds bytes under its signature -----------------------------------------
if configure appends "$(signed_by_command --append 122)"; then
  if cmake --build "$work/build" --target ventrel-setup >appends.build.log 2>&1; then
    fail "a sign command that added bytes under its signature passed"
  fi
  grep -qF "signing ventrel-setup.exe failed: the sign command $client added 122 bytes to ventrel-setup.exe after what was linked" \
    appends.build.log || fail "no message naming the bytes added: $(tail -5 appends.build.log)"
  [ -e "$exe" ] && fail "an exe was left after the sign command added bytes"
else
  fail "the configure for the adding sign command failed: $(tail -5 appends.configure.log)"
fi

# --- a build killed while it signs, then run again ----------------------------------------------
# The client waits while the hold file is there; the build, in a session of its own, is killed
# (SIGKILL, every process of the session: ninja starts its commands in process groups of their own,
# and nothing killed so cleans up) once the client says it is holding.
if configure interrupted "$(signed_by_command "--hold '$work/hold'")"; then
  touch hold
  setsid cmake --build "$work/build" --target ventrel-setup >interrupted.build.log 2>&1 &
  build_pid=$!
  # The bounds are for a hang only.
  for _ in $(seq 3000); do [ -s hold.held ] && break; kill -0 $build_pid 2>/dev/null || break; sleep 0.2; done
  if [ -s hold.held ]; then
    session=$(ps -o sid= -p "$(cat hold.held)" | tr -d ' ')
    [ -n "$session" ] && [ "$session" != "$(ps -o sid= -p $$ | tr -d ' ')" ] || { echo "no session of the build's own"; exit 1; }
    for _ in $(seq 100); do
      pids=$(ps -o pid= -s "$session") || break
      # shellcheck disable=SC2086  # one word a process
      kill -KILL $pids 2>/dev/null
      sleep 0.1
    done
    wait $build_pid 2>/dev/null
    [ -e "$exe" ] && fail "the build killed while signing left an exe where the signed one belongs"
    rm -f hold
    if cmake --build "$work/build" --target ventrel-setup >recovered.build.log 2>&1; then
      check_signed "$exe" build/ventrel-setup.report.json build/ventrel-setup.cdx.json recovered.build.log
      [ -e "$exe.signing" ] && fail "the copy the killed build was signing is still there"
    else
      fail "the build after the killed one failed: $(tail -5 recovered.build.log)"
    fi
  else
    rm -f hold
    wait $build_pid 2>/dev/null
    fail "the build did not reach the sign command: $(tail -5 interrupted.build.log)"
  fi
else
  fail "the configure for the held sign command failed: $(tail -5 interrupted.configure.log)"
fi

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "signing builds: all checks passed"
rm -rf "$work"
