#!/usr/bin/env python3
"""Prints the SHA-256 of an .rpm past its signature header: its header and
payload, which signing it (or removing its signature) leaves alone.

    tools/rpm_body.py RPM

The build record keeps it for each .rpm, so that a signed .rpm can be
checked against the unsigned one it was made from.
"""

import hashlib
import struct
import sys

LEAD = 96
HEADER_MAGIC = b"\x8e\xad\xe8\x01"


def body_sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(body(f.read())).hexdigest()


def body(data):
    if len(data) < LEAD + 16 or data[LEAD:LEAD + 4] != HEADER_MAGIC:
        raise ValueError("not an rpm")
    entries, size = struct.unpack(">II", data[LEAD + 8:LEAD + 16])
    end = LEAD + 16 + 16 * entries + size
    end += -end % 8  # the signature header is padded to 8 bytes
    return data[end:]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: rpm_body.py RPM")
    try:
        print(body_sha256(sys.argv[1]))
    except ValueError as e:
        sys.exit(f"rpm_body: {sys.argv[1]}: {e}")


if __name__ == "__main__":
    main()
