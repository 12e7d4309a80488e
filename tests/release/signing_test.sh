#!/usr/bin/env bash
# The build's signing step, on a copy of the built installer, each way a release engineer signs: a
# .p12, a key on a (SoftHSM) token, a sign command (a stand-in for a signing service's client), all
# under a throwaway CA made here, timestamped by a local server (RFC 3161; for a sign command also
# the older Authenticode counter-signature). Each signed exe verifies
# against that CA with its timestamp, and its report, SBOM and closing lines name the signer and
# hash it as signed; the .p12's exe still carries its payload untouched (the installer's own
# unpacking turns it into the release tree) and passes the PE checks. The password and the PIN
# reach osslsigncode through a pipe only, never its command line. A signer pinned by its SHA-256
# fingerprint or SHA-1 thumbprint signs; a wrong password or PIN, a silent timestamp server, a
# signature that does not verify, another signer than the pinned one, a sign command that fails,
# truncates the exe, leaves it unsigned or adds bytes under the signature each fail the build with
# a clear message and leave no exe or report; two ways at once, a PIN in the key's URI (wherever it
# stands, however encoded; neither echoed nor cached) and a malformed fingerprint are refused when
# configuring; no way, no signature.
#
# usage: signing_test.sh SOURCE_DIR WORK_DIR EXE PAYLOAD RELEASE_INPUT VENTREL_CALL EMULATOR PYTHON MANIFEST COMPONENTS
#                        VENTREL_PACK
#        (PYTHON: one with pefile, Debian's python3-pefile; COMPONENTS: the build's third-party components file)
set -uo pipefail
source_dir=$1 work=$(realpath -m "$2") exe=$3 payload=$4 release_input=$5 ventrel_call=$6 emulator=$7 python=$8
manifest=$9 components=${10} pack_tool=${11}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source "$source_dir/tests/release/signing_fixtures.sh"
# Only what each case gives signs.
unset "${!VENTREL_SIGN_@}"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
signing_fixtures "$work" || exit 1
trap stop_tsa EXIT
start_tsa "$work" || exit 1

# The cases start from the installer without a signature (the build may have signed it already).
built_exe=$exe
exe=$work/unsigned-input.exe
osslsigncode remove-signature -in "$built_exe" -out "$exe" >/dev/null 2>&1 || cp "$built_exe" "$exe" || exit 1

# One small build per case around a copy of the installer. Extra arguments are -D options.
build_case() {
  local name=$1; shift
  cmake -S "$source_dir/tests/release/sign-project" -B "$work/$name" -G Ninja \
    -DVENTREL_SOURCE_DIR="$source_dir" -DUNSIGNED_EXE="$exe" -DINSTALLER_EXE="$work/$name/ventrel-setup.exe" \
    -DPAYLOAD="$payload" -DRELEASE_INPUT="$release_input" -DMANIFEST="$manifest" -DCOMPONENTS="$components" -DVENTREL_PACK_TOOL="$pack_tool" "$@" >"$work/$name.configure.log" 2>&1 ||
    return 1
  cmake --build "$work/$name" >"$work/$name.build.log" 2>&1
}
# failing_case NAME MESSAGE -D...: the build fails saying MESSAGE and leaves no exe or report.
failing_case() {
  local name=$1 message=$2; shift 2
  if build_case "$name" "$@"; then
    fail "$name: the build succeeded"
    return
  fi
  grep -qF "signing ventrel-setup.exe failed: $message" "$name.build.log" ||
    fail "$name: no clear message: $(cat "$name.configure.log" "$name.build.log" 2>/dev/null | tail -5)"
  [ -e "$name/ventrel-setup.exe" ] && fail "$name: an exe was left where the signed one belongs"
  [ -e "$name/ventrel-setup.exe.signing" ] && fail "$name: the copy being signed was left"
  [ -e "$name/linked/ventrel-setup.exe" ] && fail "$name: the unsigned exe was left"
  [ -e "$name/ventrel-setup.report.json" ] && fail "$name: a report was left"
  no_secrets "$name" "$name".*.log
}
p12=(-DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/password.txt")
token=(-DVENTREL_SIGN_PKCS11_MODULE="$token_module" -DVENTREL_SIGN_KEY="$token_key" -DVENTREL_SIGN_CERT="$work/chain.pem"
       -DVENTREL_SIGN_PASSWORD_FILE="$work/pin.txt")

# --- a .p12: certificate, password file and roots from the environment, no timestamp ------------
if ! VENTREL_SIGN_CERT=$work/signer.p12 VENTREL_SIGN_PASSWORD_FILE=$work/password.txt VENTREL_SIGN_CA=$work/ca.pem \
     build_case signed; then
  cat "$work"/signed.*.log
  fail "the signed build failed"
fi
signed=$work/signed/ventrel-setup.exe
grep -q "^-- Signing: installer is signed with the .p12 $work/signer.p12 (no timestamp; verified against $work/ca.pem)$" \
  signed.configure.log || fail "no signing line when configuring: $(grep Signing signed.configure.log)"
grep -q "ventrel-setup.exe: .* signed by /CN=ventrel test signer, no timestamp" signed.build.log ||
  fail "the build report does not name the signer: $(cat signed.build.log)"
grep -q "^  signer:  /CN=ventrel test signer, issued by /CN=ventrel test CA, valid until " signed.build.log &&
  grep -qx "  stamped: no timestamp: the signature is trusted only until the certificate expires" signed.build.log ||
  fail "the closing lines do not name the signer, or say there is no timestamp: $(cat signed.build.log)"

verify=$(osslsigncode verify -CAfile ca.pem -in "$signed" 2>&1)
[ $? = 0 ] && grep -q "Signature verification: ok" <<<"$verify" || fail "osslsigncode verify against the CA: $verify"
grep -q "Message digest algorithm  : SHA256" <<<"$verify" || fail "the signature's digest is not SHA-256"
osslsigncode verify -CAfile other-ca.pem -in "$signed" >/dev/null 2>&1 && fail "verified against a CA that issued nothing"
no_secrets "$work/signed" "$work"/signed.*.log

# The same sections byte for byte, the payload among them, and a valid PE checksum.
"$python" - "$exe" "$signed" "$payload" "$work/extracted.tar.xz" <<'PY' || fail "the signed exe's sections or payload"
import sys, pefile
unsigned, signed, payload_file, extracted = sys.argv[1:]
a, b = pefile.PE(unsigned), pefile.PE(signed)
assert [(s.Name, s.get_data()) for s in a.sections] == [(s.Name, s.get_data()) for s in b.sections], "sections changed"
security = b.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
assert security.Size > 0, "no certificate table"
assert b.verify_checksum(), "PE checksum"
payload = open(payload_file, "rb").read()
found = [s for s in b.sections if payload in s.get_data()]
assert len(found) == 1, "payload not found in one section"
data = found[0].get_data()
start = data.index(payload)
open(extracted, "wb").write(data[start:start + len(payload)])
PY
# What the signed exe carries unpacks, through the installer's own unpacking, to the release tree
# that tar makes of the payload.
mkdir -p unpacked expected
# Wine shows the build machine's root as drive Z:.
windows_path() { local path="Z:$1"; printf '%s' "${path//\//\\}"; }
if "$emulator" "$ventrel_call" --unpack "$(windows_path "$work/extracted.tar.xz")" "$(windows_path "$work/unpacked")" \
     >unpack.log 2>&1; then
  tar -xJf "$payload" -C expected && diff -r expected unpacked >/dev/null || fail "the unpacked tree differs from the payload's"
  [ -f unpacked/Release/quillo.exe ] || fail "no Release/quillo.exe unpacked"
else
  fail "unpacking the signed exe's payload: $(cat unpack.log)"
fi
"$python" "$source_dir/tests/shell/win32/check_pe.py" "$signed" "$source_dir/resources" >pe.log 2>&1 ||
  { cat pe.log; fail "the PE checks on the signed exe"; }
"$python" - "$work/signed/ventrel-setup.report.json" "$signed" "$work/signed/ventrel-setup.cdx.json" <<'PY' ||
import hashlib, json, sys
report = json.load(open(sys.argv[1]))
signature = report["signature"]
assert {key: signature[key] for key in ("signed", "signer", "timestamp")} == \
    {"signed": True, "signer": "/CN=ventrel test signer", "timestamp": False}, signature
assert signature["issuer"] == "/CN=ventrel test CA" and "timestamp_authority" not in signature, signature
exe_sha256 = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
assert report["exe_sha256"] == exe_sha256, "the report's exe hash is not the signed exe's"
sbom = json.load(open(sys.argv[3]))
assert sbom["metadata"]["component"]["hashes"] == [{"alg": "SHA-256", "content": exe_sha256}], "the SBOM's exe hash is not the signed exe's"
PY
  fail "the signed build's report or SBOM"

# --- each way, timestamped and checked against the test CA --------------------------------------
# A .p12, its signer pinned by the SHA-1 thumbprint as Windows shows it (no colons).
thumbprint=$(fingerprint signer.pem sha1)
if build_case timestamped "${p12[@]}" -DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url" -DVENTREL_SIGN_CA="$work/ca.pem" \
     -DVENTREL_SIGN_FINGERPRINT="${thumbprint//:/}"; then
  check_signed timestamped/ventrel-setup.exe timestamped/ventrel-setup.report.json timestamped/ventrel-setup.cdx.json \
    timestamped.build.log
  grep -q "ventrel-setup.exe: .* signed by /CN=ventrel test signer, timestamped" timestamped.build.log ||
    fail "the report does not say timestamped: $(cat timestamped.build.log)"
  grep -qF -- "-- Signing: installer is signed with the .p12 $work/signer.p12 (timestamp from $tsa_url; verified against $work/ca.pem; signer pinned to SHA-1 $thumbprint)" \
    timestamped.configure.log || fail "no line naming the pinned signer when configuring: $(grep Signing timestamped.configure.log)"
else
  cat "$work"/timestamped.*.log "$work/tsa.log"
  fail "the timestamped build failed"
fi
# A key on a token, its signer pinned by the SHA-256 fingerprint (lower case, colons): the PIN
# comes from its file and goes nowhere else; osslsigncode (watched by a wrapper) reads it from a
# pipe, which only this user can open, and never gets it on its command line.
own_fingerprint=$(fingerprint signer.pem sha256)
cat >"$work/osslsigncode-spy" <<SPY
#!/usr/bin/env bash
printf '%s\n' "\$@" >>"$work/osslsigncode-arguments.txt"
previous=
for argument in "\$@"; do
  [ "\$previous" = -readpass ] && stat -L -c '%F %a' "\$argument" >>"$work/osslsigncode-readpass.txt"
  previous=\$argument
done
exec osslsigncode "\$@"
SPY
chmod +x "$work/osslsigncode-spy"
if build_case token "${token[@]}" -DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url" -DVENTREL_SIGN_CA="$work/ca.pem" \
     -DVENTREL_SIGN_FINGERPRINT="${own_fingerprint,,}" -DVENTREL_OSSLSIGNCODE="$work/osslsigncode-spy"; then
  check_signed token/ventrel-setup.exe token/ventrel-setup.report.json token/ventrel-setup.cdx.json token.build.log
  grep -qF -- "-- Signing: installer is signed with the key $token_key on the token of $token_module, chain $work/chain.pem (timestamp from $tsa_url; verified against $work/ca.pem; signer pinned to SHA-256 $own_fingerprint)" \
    token.configure.log || fail "no line naming the token when configuring: $(grep Signing token.configure.log)"
  no_secrets token token.*.log osslsigncode-arguments.txt
  [ "$(cat osslsigncode-readpass.txt 2>/dev/null)" = "fifo 600" ] ||
    fail "osslsigncode did not read the PIN from a pipe of this user's: $(cat osslsigncode-readpass.txt 2>/dev/null)"
else
  cat "$work"/token.*.log
  fail "the build signing with the token failed"
fi
# A sign command: a client in a folder with a space in its name, given words a shell would take
# as its own syntax; the command is split as a shell splits it and run without one.
client="$work/signing service/client"
sign_client "$work/signing service" || exit 1
note='a;b $(touch '"$work"'/shell-ran) `touch '"$work"'/shell-ran` | c > '"$work"'/shell-ran'
command="\"$client\" --p12 $work/signer.p12 --password-file '$work/password.txt' --timestamp $tsa_url"
command+=" --args-out $work/client-args.txt --note '$note' {file}"
if VENTREL_SIGN_COMMAND=$command build_case command -DVENTREL_SIGN_CA="$work/ca.pem"; then
  check_signed command/ventrel-setup.exe command/ventrel-setup.report.json command/ventrel-setup.cdx.json command.build.log
  grep -qF -- "-- Signing: installer is signed by the command $client (any timestamp is the command's own; verified against $work/ca.pem)" \
    command.configure.log || fail "no line naming the command when configuring: $(grep Signing command.configure.log)"
  # {file}: the copy being signed, which keeps the exe's name.
  printf '%s\n' --p12 "$work/signer.p12" --password-file "$work/password.txt" --timestamp "$tsa_url" \
    --args-out "$work/client-args.txt" --note "$note" "$work/command/ventrel-setup.exe.signing/ventrel-setup.exe" \
    >expected-args.txt
  cmp -s expected-args.txt client-args.txt || fail "the client's arguments: $(diff expected-args.txt client-args.txt)"
  grep -q "client: signed" command.build.log || fail "the client's output is not in the build's"
else
  cat "$work"/command.*.log
  fail "the build signing by a command failed"
fi
[ -e shell-ran ] && fail "the sign command went through a shell"
# A sign command whose timestamp is an Authenticode counter-signature (signtool /t): its authority
# and time are read and reported too.
if build_case legacy-timestamp -DVENTREL_SIGN_CA="$work/ca.pem" \
     "-DVENTREL_SIGN_COMMAND=\"$client\" --p12 $work/signer.p12 --password-file $work/password.txt --timestamp $tsa_url --args-out $work/client-args.txt --legacy-timestamp {file}"; then
  check_signed legacy-timestamp/ventrel-setup.exe legacy-timestamp/ventrel-setup.report.json \
    legacy-timestamp/ventrel-setup.cdx.json legacy-timestamp.build.log
else
  cat "$work"/legacy-timestamp.*.log "$work/tsa.log"
  fail "the build signing by a command with a counter-signed timestamp failed"
fi

# --- what fails the build ----------------------------------------------------------------------
failing_case wrong-password \
  "the password in $work/wrong-password.txt does not open the certificate $work/signer.p12 (wrong password?)" \
  -DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/wrong-password.txt"
failing_case wrong-pin "the PIN in $work/wrong-pin.txt does not open the key $token_key on the token (wrong PIN?)" \
  "${token[@]}" -DVENTREL_SIGN_PASSWORD_FILE="$work/wrong-pin.txt"
failing_case wrong-chain "no certificate in $work/ca.pem belongs to the key $token_key" "${token[@]}" -DVENTREL_SIGN_CERT="$work/ca.pem"
failing_case untrusted "the signature of ventrel-setup.exe does not verify against $work/other-ca.pem (" \
  "${p12[@]}" -DVENTREL_SIGN_CA="$work/other-ca.pem"
failing_case command-fails "the sign command false exited with status 1" "-DVENTREL_SIGN_COMMAND=false {file}"
failing_case command-truncates \
  "the sign command truncate left ventrel-setup.exe no longer a valid PE file (its section .text ends past the end of the file)" \
  "-DVENTREL_SIGN_COMMAND=truncate --size=4096 {file}"
failing_case command-signs-not "the sign command touch left ventrel-setup.exe without a signature" \
  "-DVENTREL_SIGN_COMMAND=touch {file}"
# A client that slips 122 bytes in before it signs: the signature covers them, and verifies.
failing_case command-appends \
  "the sign command $client added 122 bytes to ventrel-setup.exe after what was linked (before its signature)" \
  "-DVENTREL_SIGN_COMMAND=\"$client\" --p12 $work/signer.p12 --password-file $work/password.txt --timestamp $tsa_url --args-out $work/client-args.txt --append 122 {file}" \
  -DVENTREL_SIGN_CA="$work/ca.pem"
# A token whose key is another company's (here: the pin is another certificate's).
failing_case wrong-signer \
  "ventrel-setup.exe is signed by /CN=ventrel test signer (issued by /CN=ventrel test CA; SHA-256 $own_fingerprint), not by the certificate VENTREL_SIGN_FINGERPRINT names (SHA-256 $(fingerprint tsa.pem sha256))" \
  "${token[@]}" -DVENTREL_SIGN_CA="$work/ca.pem" -DVENTREL_SIGN_FINGERPRINT="$(fingerprint tsa.pem sha256)"
# A timestamp server that does not answer.
silent_url=$tsa_url
stop_tsa
failing_case no-timestamp "no timestamp from $silent_url" "${p12[@]}" -DVENTREL_SIGN_TIMESTAMP_URL="$silent_url"

# The signed build built again with a wrong password: neither the exe nor the report of the
# earlier build is left, so no report says "signed" about an exe that is not there.
if [ -s signed/ventrel-setup.report.json ] &&
   cmake -S "$source_dir/tests/release/sign-project" -B "$work/signed" -DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/wrong-password.txt" >"$work/resigned.configure.log" 2>&1; then
  cmake --build "$work/signed" >"$work/resigned.build.log" 2>&1 && fail "the rebuild with a wrong password succeeded"
  [ -e signed/ventrel-setup.exe ] && fail "the earlier exe was left after the rebuild failed"
  [ -e signed/ventrel-setup.report.json ] && fail "the earlier report was left after the rebuild failed"
else
  fail "could not set up the rebuild: $(cat "$work/resigned.configure.log")"
fi

# --- what configuring refuses: two ways at once, and inputs that cannot sign -------------------
arguments=()
while IFS='|' read -r name message options; do
  eval "arguments=($options)"
  if build_case "$name" "${arguments[@]}"; then
    fail "$name: configured and built"
    continue
  fi
  grep -qF "$message" "$name.configure.log" || fail "$name: no clear line: $(cat "$name.configure.log")"
  [ -e "$name/ventrel-setup.exe" ] && fail "$name: an exe was made"
  no_secrets "$name.configure.log" "$name/CMakeCache.txt" "$name/signing"
done <<TABLE
p12-and-command|Signing two ways at once, by a sign command (VENTREL_SIGN_COMMAND) and with a .p12 (VENTREL_SIGN_CERT): give one|"\${p12[@]}" "-DVENTREL_SIGN_COMMAND=touch {file}"
token-and-command|Signing two ways at once, by a sign command (VENTREL_SIGN_COMMAND) and with a key on a token (VENTREL_SIGN_PKCS11_MODULE, VENTREL_SIGN_KEY): give one|"\${token[@]}" "-DVENTREL_SIGN_COMMAND=touch {file}"
p12-and-token|Signing two ways at once, with a .p12 (VENTREL_SIGN_CERT) and with a key on a token|"\${token[@]}" -DVENTREL_SIGN_CERT=$work/signer.p12
pin-in-key|VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source)|"\${token[@]}" "-DVENTREL_SIGN_KEY=\$token_key;pin-value=\$pin"
pin-first|VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): the 1st attribute of its path is pin-value|"\${token[@]}" "-DVENTREL_SIGN_KEY=pkcs11:pin-value=\$pin;token=ventrel%20test;object=code%20signing;type=private"
pin-in-query|VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): the 2nd attribute of its query is pin-value|"\${token[@]}" "-DVENTREL_SIGN_KEY=\$token_key?module-name=softhsm2&pin%2Dvalue=\$pin"
pin-without-module|VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): the 4th attribute of its path is pin-value|"-DVENTREL_SIGN_KEY=\$token_key;pin-value=\$pin"
pin-source|VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): the 4th attribute of its path is pin-source|"\${token[@]}" "-DVENTREL_SIGN_KEY=\$token_key;pin-source=file:$work/pin.txt"
fingerprint-malformed|VENTREL_SIGN_FINGERPRINT is neither a SHA-256 fingerprint (64 hex digits) nor a SHA-1 thumbprint (40 hex digits): 12:34|"\${p12[@]}" -DVENTREL_SIGN_FINGERPRINT=12:34
fingerprint-alone|VENTREL_SIGN_FINGERPRINT names the certificate that must sign, but nothing signs|-DVENTREL_SIGN_FINGERPRINT=\$own_fingerprint
pem-alone|VENTREL_SIGN_CERT is a PEM certificate, which signs only with its key on a token|-DVENTREL_SIGN_CERT=$work/chain.pem -DVENTREL_SIGN_PASSWORD_FILE=$work/password.txt
no-file-in-command|VENTREL_SIGN_COMMAND has no {file}, which stands for the exe to sign|"-DVENTREL_SIGN_COMMAND=touch x"
unknown-program|VENTREL_SIGN_COMMAND runs $work/no-such-client, which is not an executable program here|"-DVENTREL_SIGN_COMMAND=$work/no-such-client {file}"
timestamp-for-command|VENTREL_SIGN_TIMESTAMP_URL is for a .p12 or a token: a sign command timestamps on its own|"-DVENTREL_SIGN_COMMAND=touch {file}" -DVENTREL_SIGN_TIMESTAMP_URL=http://127.0.0.1:1/
TABLE

# --- no way to sign: one line says so, and the exe is the built one, unsigned ------------------
if build_case unsigned; then
  grep -q "^-- Signing: off, installer stays unsigned (no VENTREL_SIGN_CERT, VENTREL_SIGN_KEY or VENTREL_SIGN_COMMAND)$" \
    unsigned.configure.log || fail "no line saying the build is unsigned: $(grep Signing unsigned.configure.log)"
  cmp -s "$exe" unsigned/ventrel-setup.exe || fail "the unsigned exe was changed"
  grep -q "ventrel-setup.exe: .* not signed" unsigned.build.log || fail "the report does not say unsigned"
  grep -q "^  signer:" unsigned.build.log && fail "the closing lines of an unsigned build name a signer"
else
  cat "$work"/unsigned.*.log
  fail "the unsigned build failed"
fi

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "signing: all checks passed"
rm -rf "$work"
