#!/usr/bin/python3
"""A throwaway time-stamp authority on 127.0.0.1, for signing tests:

    tests/tsa-responder.py DIR PORTFILE

makes its own CA, certificate and openssl ts configuration in DIR unless
they are there, writes the port it listens on to PORTFILE and answers each
POSTed query with `openssl ts -reply`. A verifier trusts DIR/tsa-ca.crt.
It leaves on SIGTERM, or by itself after LIFETIME seconds.
"""

import http.server
import os
import signal
import subprocess
import sys
import tempfile

# Long enough for a signing test, short enough that a lost one goes away.
LIFETIME = 120
CONFIG = """\
[ req ]
distinguished_name = dn
[ dn ]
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
default_policy = 1.3.6.1.4.1.55555.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def openssl(tsa_dir, *args):
    # Run in DIR with relative names, so its path is never quoted anywhere.
    return subprocess.run(["openssl", *args], cwd=tsa_dir, check=True,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60).stdout


def set_up(tsa_dir):
    os.makedirs(tsa_dir, mode=0o700, exist_ok=True)
    for name, text in ("tsa.cnf", CONFIG), ("serial", "01\n"):
        if not os.path.exists(os.path.join(tsa_dir, name)):
            with open(os.path.join(tsa_dir, name), "w") as f:
                f.write(text)
    made = ("ca.key", "tsa-ca.crt", "tsa.key", "tsa.crt")
    if all(os.path.exists(os.path.join(tsa_dir, n)) for n in made):
        return
    new = ["req", "-config", "tsa.cnf", "-x509", "-newkey", "rsa:2048",
           "-nodes", "-days", "7"]
    openssl(tsa_dir, *new, "-subj", "/CN=greet test TSA CA", "-extensions",
            "ca_ext", "-keyout", "ca.key", "-out", "tsa-ca.crt")
    openssl(tsa_dir, *new, "-subj", "/CN=greet test TSA", "-extensions",
            "tsa_ext", "-CA", "tsa-ca.crt", "-CAkey", "ca.key",
            "-keyout", "tsa.key", "-out", "tsa.crt")


class Handler(http.server.BaseHTTPRequestHandler):
    # A client that stalls must not hold the only thread for long.
    timeout = 10

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        length = int(length) if length.isdigit() else 0
        kind = self.headers.get_content_type()
        if kind != "application/timestamp-query" or not 0 < length <= 65536:
            self.send_error(400)
            return
        query = os.path.join(self.server.tsa_dir, "query.tsq")
        with open(query, "wb") as f:
            f.write(self.rfile.read(length))
        try:
            reply = openssl(self.server.tsa_dir, "ts", "-reply", "-config",
                            "tsa.cnf", "-queryfile", "query.tsq", "-signer",
                            "tsa.crt", "-inkey", "tsa.key", "-chain",
                            "tsa-ca.crt")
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

    def log_message(self, format, *args):
        pass


def leave(signum, frame):
    raise SystemExit(0)


def main(tsa_dir, portfile):
    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGALRM, leave)
    signal.alarm(LIFETIME)
    # One left by an earlier run must not be taken for this run's port.
    if os.path.lexists(portfile):
        os.remove(portfile)
    set_up(tsa_dir)
    with http.server.HTTPServer(("127.0.0.1", 0), Handler) as server:
        server.tsa_dir = tsa_dir
        # Renamed into place: a waiting test never reads half a number.
        fd, temp = tempfile.mkstemp(dir=os.path.dirname(portfile) or ".",
                                    prefix=os.path.basename(portfile) + ".")
        with os.fdopen(fd, "w") as f:
            f.write(f"{server.server_address[1]}\n")
        os.replace(temp, portfile)
        server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: tsa-responder.py DIR PORTFILE")
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
