#!/usr/bin/python3
"""A throwaway time-stamp authority on 127.0.0.1, for signing tests:

    tests/release-trust/tsa-responder.py DIR PORTFILE

makes its CA, certificate and openssl ts config in DIR unless present,
writes its port to PORTFILE (on DIR's file system) and answers each
POSTed query with `openssl ts -reply`. Verifiers trust DIR/tsa-ca.crt.
It exits on SIGTERM or after LIFETIME seconds.
"""

import http.server
import os
import signal
import subprocess
import sys

# Long enough for a signing test, short enough that a lost one goes away.
LIFETIME = 120
CONFIG = """\
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[ tsa_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def openssl(*args, data=b""):
    return subprocess.run(["openssl", *args], input=data, check=True,
                          capture_output=True, timeout=60).stdout


def set_up():
    if not os.path.exists("tsa.cnf"):
        with open("tsa.cnf", "w") as f:
            f.write(CONFIG)
    if os.path.exists("tsa.crt"):  # made last, so the rest is there
        return
    new = ["req", "-config", "tsa.cnf", "-x509", "-newkey", "rsa:2048",
           "-nodes", "-days", "7"]
    openssl(*new, "-subj", "/CN=greet test TSA CA", "-extensions", "ca_ext",
            "-keyout", "ca.key", "-out", "tsa-ca.crt")
    openssl(*new, "-subj", "/CN=greet test TSA", "-extensions", "tsa_ext",
            "-CA", "tsa-ca.crt", "-CAkey", "ca.key", "-keyout", "tsa.key",
            "-out", "tsa.crt")


class Handler(http.server.BaseHTTPRequestHandler):
    # A client that stalls must not hold the only thread for long.
    timeout = 5

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        length = int(length) if length.isdigit() else 0
        kind = self.headers.get_content_type()
        if kind != "application/timestamp-query" or not 0 < length <= 65536:
            self.send_error(400)
            return
        try:
            reply = openssl("ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                            "/dev/stdin", "-signer", "tsa.crt", "-inkey",
                            "tsa.key", "-chain", "tsa-ca.crt",
                            data=self.rfile.read(length))
        except subprocess.SubprocessError as e:
            err = (getattr(e, "stderr", None) or b"").decode(errors="replace")
            sys.stderr.write(f"tsa-responder: {e}\n{err}")
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_request(self, code="-", size="-"):
        pass


def main(tsa_dir, portfile):
    for sig in signal.SIGTERM, signal.SIGALRM:
        signal.signal(sig, lambda *_: sys.exit())
    signal.alarm(LIFETIME)
    os.makedirs(tsa_dir, mode=0o700, exist_ok=True)
    # Everything else is named relative to DIR, never quoted in a config.
    os.chdir(tsa_dir)
    set_up()
    with http.server.HTTPServer(("127.0.0.1", 0), Handler) as server:
        # Renamed into place: a waiting test never reads half a number.
        with open("port.tmp", "w") as f:
            f.write(f"{server.server_address[1]}\n")
        os.replace("port.tmp", portfile)
        server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: tsa-responder.py DIR PORTFILE")
    main(sys.argv[1], os.path.abspath(sys.argv[2]))
