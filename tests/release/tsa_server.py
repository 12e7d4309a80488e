#!/usr/bin/env python3
"""A local RFC 3161 timestamp server for the signing test: answers each request with
`openssl ts -reply` and the test's own TSA certificate. Prints its port, then serves until killed.

usage: tsa_server.py CONFIG TSA_KEY TSA_CERT CHAIN
"""
import http.server
import subprocess
import sys
import tempfile

CONFIG, KEY, CERT, CHAIN = sys.argv[1:5]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as folder:
            with open(f"{folder}/query", "wb") as f:
                f.write(query)
            result = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", f"{folder}/query",
                                     "-inkey", KEY, "-signer", CERT, "-chain", CHAIN, "-out", f"{folder}/reply"],
                                    capture_output=True)
            if result.returncode != 0:
                sys.stderr.write(result.stderr.decode())
                self.send_response(500)
                self.end_headers()
                return
            with open(f"{folder}/reply", "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
