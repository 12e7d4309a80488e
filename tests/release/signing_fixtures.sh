# shellcheck shell=bash disable=SC2034  # the variables it sets are for the tests that source it
# What the signing tests sign with, all made here and all local (sourced by signing_test.sh and
# signing_build_test.sh; `fail` comes from the test):
#   signing_fixtures WORK   a throwaway CA (ca.pem) and one that issued nothing (other-ca.pem); a
#                           code-signing certificate of the first, as signer.p12 (password.txt,
#                           wrong-password.txt) and as a key on a SoftHSM token (token_module,
#                           token_key; chain.pem, pin.txt, wrong-pin.txt; SOFTHSM2_CONF exported);
#                           a timestamping certificate of the same CA
#   start_tsa / stop_tsa    a local timestamp server on 127.0.0.1, RFC 3161 and the older
#                           Authenticode protocol (tsa_url, tsa_pid)
#   sign_client DIR         the stand-in for a signing service's client, installed as DIR/client

signing_fixtures() {
  local work=$1
  make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" \
      -days 2 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  }
  make_certificate() {  # make_certificate NAME SUBJECT EXTENDED_KEY_USAGE: one the CA signs
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" \
      -subj "/CN=$2" 2>/dev/null &&
      printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$3" >"$work/$1.ext" &&
      openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
        -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
  }
  make_ca ca "ventrel test CA" && make_ca other-ca "ventrel unrelated CA" &&
    make_certificate signer "ventrel test signer" codeSigning && make_certificate tsa "ventrel test TSA" critical,timeStamping || return 1
  cat "$work/signer.pem" "$work/ca.pem" >"$work/chain.pem"

  password="correct horse $RANDOM$RANDOM"
  printf '%s\n' "$password" >"$work/password.txt"
  printf 'not the password\n' >"$work/wrong-password.txt"
  pin="$RANDOM$RANDOM"
  printf '%s\n' "$pin" >"$work/pin.txt"
  printf '0000\n' >"$work/wrong-pin.txt"
  chmod 600 "$work"/password.txt "$work"/wrong-password.txt "$work"/pin.txt "$work"/wrong-pin.txt
  openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/ca.pem" \
    -passout "file:$work/password.txt" -out "$work/signer.p12" || return 1

  # The token: SoftHSM's store in the work folder; the key imported, the certificate left in
  # chain.pem, as a token holds a company's key.
  mkdir -p "$work/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >"$work/softhsm2.conf"
  export SOFTHSM2_CONF=$work/softhsm2.conf
  token_module=/usr/lib/softhsm/libsofthsm2.so
  token_key='pkcs11:token=ventrel%20test;object=code%20signing;type=private'
  openssl pkcs8 -topk8 -nocrypt -in "$work/signer.key" -out "$work/signer.p8" &&
    softhsm2-util --init-token --free --label "ventrel test" --pin "$pin" --so-pin "$RANDOM$RANDOM" >/dev/null &&
    softhsm2-util --import "$work/signer.p8" --token "ventrel test" --label "code signing" --id 01 --pin "$pin" >/dev/null ||
    return 1
  rm -f "$work/signer.p8"

  cat >"$work/tsa.cnf" <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa-serial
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
  echo 01 >"$work/tsa-serial"
}

start_tsa() {
  local work=$1
  : >"$work/tsa.port"
  python3 "$(dirname "${BASH_SOURCE[0]}")/tsa_server.py" "$work/tsa.cnf" "$work/tsa.key" "$work/tsa.pem" "$work/ca.pem" \
    >"$work/tsa.port" 2>"$work/tsa.log" &
  tsa_pid=$!
  # The server prints its port once it listens; the bound is for a hang only.
  for _ in $(seq 300); do [ -s "$work/tsa.port" ] && break; kill -0 $tsa_pid 2>/dev/null || break; sleep 0.1; done
  [ -s "$work/tsa.port" ] || { cat "$work/tsa.log"; return 1; }
  tsa_url="http://127.0.0.1:$(cat "$work/tsa.port")/"
}

stop_tsa() {
  [ -n "${tsa_pid:-}" ] || return 0
  kill "$tsa_pid" 2>/dev/null
  wait "$tsa_pid" 2>/dev/null
  tsa_pid=
}

sign_client() {
  mkdir -p "$1" && cp "$(dirname "${BASH_SOURCE[0]}")/sign_client.sh" "$1/client" && chmod +x "$1/client"
}

# fingerprint CERT.pem sha256|sha1: the certificate's fingerprint as openssl prints it (AB:CD:...).
fingerprint() {
  openssl x509 -in "$1" -noout -fingerprint "-$2" | sed 's/^[^=]*=//'
}

# check_signed EXE REPORT SBOM [BUILD_LOG]: EXE verifies against the test CA with a timestamp of the
# test TSA; the report names the test signer (issuer, SHA-256, expiry) and the test TSA, and with
# the SBOM hashes EXE as signed; the build's closing lines name the signer and the timestamp.
check_signed() {
  local exe=$1 report=$2 sbom=$3 log=${4:-} verify
  verify=$(osslsigncode verify -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" -in "$exe" 2>&1)
  grep -q "^Signature verification: ok" <<<"$verify" && grep -q "^Timestamp Server Signature verification: ok" <<<"$verify" ||
    fail "$exe does not verify against the test CA with a timestamp: $verify"
  python3 - "$report" "$exe" "$sbom" "$work/signer.pem" <<'PY' || fail "the report or SBOM of $exe"
import base64, datetime, hashlib, json, os, subprocess, sys
report_file, exe, sbom_file, signer_pem = sys.argv[1:]
report = json.load(open(report_file))
signature = report["signature"]
assert {key: signature[key] for key in ("signed", "signer", "timestamp")} == \
    {"signed": True, "signer": "/CN=ventrel test signer", "timestamp": True}, signature
der = base64.b64decode("".join(line for line in open(signer_pem).read().splitlines() if "-----" not in line))
assert signature["issuer"] == "/CN=ventrel test CA", signature
assert signature["sha256"] == hashlib.sha256(der).hexdigest() and signature["sha1"] == hashlib.sha1(der).hexdigest(), signature
end = subprocess.run(["openssl", "x509", "-in", signer_pem, "-noout", "-enddate"], capture_output=True, text=True).stdout
end = datetime.datetime.strptime(end.strip().split("=", 1)[1], "%b %d %H:%M:%S %Y GMT")
assert signature["not_after"] == end.strftime("%Y-%m-%d %H:%M:%S UTC"), signature
assert signature["timestamp_authority"] == "/CN=ventrel test TSA", signature
stamped = datetime.datetime.strptime(signature["timestamp_time"], "%Y-%m-%d %H:%M:%S UTC")
now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
assert abs(stamped - now) < datetime.timedelta(hours=1), signature
assert report["exe"] == os.path.abspath(exe), report["exe"]
exe_sha256 = hashlib.sha256(open(exe, "rb").read()).hexdigest()
assert report["exe_sha256"] == exe_sha256, "the report's exe hash is not the signed exe's"
sbom = json.load(open(sbom_file))
assert sbom["metadata"]["component"]["hashes"] == [{"alg": "SHA-256", "content": exe_sha256}], "the SBOM's exe hash is not the signed exe's"
assert report["third_party"]["sbom"]["sha256"] == hashlib.sha256(open(sbom_file, "rb").read()).hexdigest()
PY
  [ -n "$log" ] || return 0
  grep -qE "^  signer:  /CN=ventrel test signer, issued by /CN=ventrel test CA, valid until [0-9-]+ [0-9:]+ UTC$" "$log" &&
    grep -qxF "           SHA-256 $(fingerprint "$work/signer.pem" sha256)" "$log" &&
    grep -qE "^  stamped: [0-9-]+ [0-9:]+ UTC by /CN=ventrel test TSA$" "$log" ||
    fail "the closing lines do not name the signer and the timestamp: $(grep -A3 "signed by" "$log")"
}

# no_secrets FILE...: neither the password nor the PIN is in any of them.
no_secrets() {
  local found
  found=$(grep -rlF -e "$password" -e "$pin" "$@" 2>/dev/null)
  [ -z "$found" ] || fail "the password or PIN is in $found"
}
