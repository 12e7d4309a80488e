#!/usr/bin/env bash
# The build's signing step, on a copy of the built installer: a throwaway CA and code-signing
# certificate made here; the signed exe verifies against that CA, still carries its payload
# untouched (the installer's own unpacking turns it into the release tree) and still passes the
# PE checks; a timestamp comes from a local RFC 3161 server; a wrong password or a silent
# timestamp server fails the build with a clear message; no certificate, no signature.
#
# The SBOM written beside the signed exe holds the hash of the exe as signed.
#
# usage: signing_test.sh SOURCE_DIR WORK_DIR EXE PAYLOAD RELEASE_INPUT VENTREL_CALL EMULATOR PYTHON MANIFEST COMPONENTS
#                        VENTREL_PACK
#        (PYTHON: one with pefile, Debian's python3-pefile; COMPONENTS: the build's third-party components file)
set -uo pipefail
source_dir=$1 work=$(realpath -m "$2") exe=$3 payload=$4 release_input=$5 ventrel_call=$6 emulator=$7 python=$8
manifest=$9 components=${10} pack_tool=${11}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# --- a throwaway CA, a code-signing certificate it issued, and a CA that issued nothing -------
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.pem" \
    -days 2 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_ca ca "ventrel test CA" && make_ca other-ca "ventrel unrelated CA" || exit 1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=ventrel test signer" 2>/dev/null || exit 1
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null || exit 1
password="correct horse $RANDOM$RANDOM"
printf '%s\n' "$password" > password.txt
printf 'not the password\n' > wrong-password.txt
chmod 600 password.txt wrong-password.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password.txt \
  -out signer.p12 || exit 1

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

# --- signed: certificate and password file from the environment ------------------------------
if ! VENTREL_SIGN_CERT=$work/signer.p12 VENTREL_SIGN_PASSWORD_FILE=$work/password.txt build_case signed; then
  cat "$work"/signed.*.log
  fail "the signed build failed"
fi
signed=$work/signed/ventrel-setup.exe
grep -q "Signing: installer is signed with $work/signer.p12" signed.configure.log || fail "no signing line when configuring"
grep -q "ventrel-setup.exe: .* signed by /CN=ventrel test signer, no timestamp" signed.build.log ||
  fail "the build report does not name the signer: $(cat signed.build.log)"

verify=$(osslsigncode verify -CAfile ca.pem -in "$signed" 2>&1)
[ $? = 0 ] && grep -q "Signature verification: ok" <<<"$verify" || fail "osslsigncode verify against the CA: $verify"
grep -q "Message digest algorithm  : SHA256" <<<"$verify" || fail "the signature's digest is not SHA-256"
osslsigncode verify -CAfile other-ca.pem -in "$signed" >/dev/null 2>&1 && fail "verified against a CA that issued nothing"

# The password reached no command line and no file of the build.
if grep -rlF -- "$password" "$work/signed" "$work"/signed.*.log; then fail "the password is in the files above"; fi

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
assert report["signature"] == {"signed": True, "signer": "/CN=ventrel test signer", "timestamp": False}, report["signature"]
exe_sha256 = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
assert report["exe_sha256"] == exe_sha256, "the report's exe hash is not the signed exe's"
sbom = json.load(open(sys.argv[3]))
assert sbom["metadata"]["component"]["hashes"] == [{"alg": "SHA-256", "content": exe_sha256}], "the SBOM's exe hash is not the signed exe's"
assert report["third_party"]["sbom"]["sha256"] == hashlib.sha256(open(sys.argv[3], "rb").read()).hexdigest()
PY
  fail "the signed build's report or SBOM"

# --- with a timestamp from a local RFC 3161 server --------------------------------------------
cat > tsa.cnf <<'CNF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./tsa-serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > tsa-serial
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa.key -out tsa.csr \
  -subj "/CN=ventrel test TSA" 2>/dev/null || exit 1
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' > tsa.ext
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile tsa.ext \
  -out tsa.pem 2>/dev/null || exit 1
"$python" "$source_dir/tests/release/tsa_server.py" tsa.cnf tsa.key tsa.pem ca.pem >tsa.port 2>tsa.log &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null' EXIT
# The server prints its port once it listens; the bound is for a hang only.
for _ in $(seq 3000); do [ -s tsa.port ] && break; kill -0 $tsa_pid 2>/dev/null || break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(cat tsa.port)/"
if build_case timestamped -DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/password.txt" \
     -DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url"; then
  verify=$(osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in timestamped/ventrel-setup.exe 2>&1)
  grep -q "Timestamp Server Signature verification: ok" <<<"$verify" && grep -q "Signature verification: ok" <<<"$verify" ||
    fail "the timestamped signature: $verify"
  grep -q "ventrel-setup.exe: .* signed by /CN=ventrel test signer, timestamped" timestamped.build.log ||
    fail "the report does not say timestamped: $(cat timestamped.build.log)"
else
  cat "$work"/timestamped.*.log tsa.log
  fail "the timestamped build failed"
fi
# A timestamp server that does not answer fails the build.
kill $tsa_pid; wait $tsa_pid 2>/dev/null
if build_case no-timestamp -DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/password.txt" \
     -DVENTREL_SIGN_TIMESTAMP_URL="$tsa_url"; then
  fail "the build succeeded without an answer from the timestamp server"
fi
grep -q "signing ventrel-setup.exe failed: no timestamp from $tsa_url" no-timestamp.build.log ||
  fail "no clear message for a silent timestamp server: $(cat no-timestamp.build.log)"
[ -e no-timestamp/ventrel-setup.exe ] && fail "an unsigned exe was left after the timestamp failed"

# --- the signed build built again with a wrong password: neither the exe nor the report of the
# earlier build is left, so no report says "signed" about an exe that is not there ------------
if [ -s signed/ventrel-setup.report.json ] &&
   cmake -S "$source_dir/tests/release/sign-project" -B "$work/signed" -DVENTREL_SIGN_CERT="$work/signer.p12" -DVENTREL_SIGN_PASSWORD_FILE="$work/wrong-password.txt" >"$work/resigned.configure.log" 2>&1; then
  cmake --build "$work/signed" >"$work/resigned.build.log" 2>&1 && fail "the rebuild with a wrong password succeeded"
  [ -e signed/ventrel-setup.exe ] && fail "the earlier exe was left after the rebuild failed"
  [ -e signed/ventrel-setup.report.json ] && fail "the earlier report was left after the rebuild failed"
else
  fail "could not set up the rebuild: $(cat "$work/resigned.configure.log")"
fi

# --- a wrong password: the build fails, says why, and leaves no unsigned exe behind ----------
if build_case wrong-password -DVENTREL_SIGN_CERT="$work/signer.p12" \
     -DVENTREL_SIGN_PASSWORD_FILE="$work/wrong-password.txt"; then
  fail "the build with a wrong password succeeded"
fi
grep -q "signing ventrel-setup.exe failed: the password in $work/wrong-password.txt does not open the certificate $work/signer.p12 (wrong password?)" \
  wrong-password.build.log || fail "no clear message for a wrong password: $(cat wrong-password.build.log)"
grep -qF "not the password" wrong-password.build.log && fail "the wrong password was printed"
[ -e wrong-password/ventrel-setup.exe ] && fail "an unsigned exe was left where the signed one belongs"

# --- no certificate: one line says so, and the exe is the built one, unsigned ----------------
if build_case unsigned; then
  grep -q "Signing: off, installer stays unsigned (no VENTREL_SIGN_CERT)" unsigned.configure.log ||
    fail "no line saying the build is unsigned"
  cmp -s "$exe" unsigned/ventrel-setup.exe || fail "the unsigned exe was changed"
  grep -q "ventrel-setup.exe: .* not signed" unsigned.build.log || fail "the report does not say unsigned"
else
  cat "$work"/unsigned.*.log
  fail "the unsigned build failed"
fi

[ $failures = 0 ] || { echo "$failures check(s) failed; files kept in $work"; exit 1; }
echo "signing: all checks passed"
rm -rf "$work"
