#!/usr/bin/env python3
"""A local timestamp server for the signing tests: answers an RFC 3161 request (osslsigncode -ts,
Content-Type application/timestamp-query) with `openssl ts -reply`, and a request of the older
Authenticode protocol (osslsigncode -t, signtool /t: the base64 of a request whose content is the
signature to countersign) with the base64 of a PKCS#7 counter-signature made by `openssl cms
-sign`, whose signing time is the timestamp; both with the test's own TSA certificate. Prints its
port, then serves until killed.

usage: tsa_server.py CONFIG TSA_KEY TSA_CERT CHAIN
"""
import base64
import http.server
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import authenticode  # noqa: E402

CONFIG, KEY, CERT, CHAIN = sys.argv[1:5]


def rfc3161_reply(query, folder):
    with open(f"{folder}/query", "wb") as f:
        f.write(query)
    result = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", f"{folder}/query",
                             "-inkey", KEY, "-signer", CERT, "-chain", CHAIN, "-out", f"{folder}/reply"],
                            capture_output=True)
    return result, "application/timestamp-reply", lambda reply: reply


def authenticode_reply(request, folder):
    # SEQUENCE { countersignature type, [attributes,] ContentInfo { data, [0] { OCTET STRING } } }
    content_info = authenticode.read_element(base64.b64decode(request), 0).children()[-1]
    signature = content_info.children()[1].children()[0].content
    with open(f"{folder}/signature", "wb") as f:
        f.write(signature)
    result = subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256",
                             "-in", f"{folder}/signature", "-signer", CERT, "-inkey", KEY, "-certfile", CHAIN,
                             "-outform", "DER", "-out", f"{folder}/reply"], capture_output=True)
    return result, "application/octet-stream", base64.b64encode


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        request = self.rfile.read(int(self.headers["Content-Length"]))
        answer = rfc3161_reply if self.headers["Content-Type"] == "application/timestamp-query" else authenticode_reply
        with tempfile.TemporaryDirectory() as folder:
            result, content_type, encode = answer(request, folder)
            if result.returncode != 0:
                sys.stderr.write(result.stderr.decode())
                self.send_response(500)
                self.end_headers()
                return
            with open(f"{folder}/reply", "rb") as f:
                reply = encode(f.read())
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
