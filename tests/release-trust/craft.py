#!/usr/bin/python3
"""Makes the hostile files that tests/release-trust.sh hands the tools:

    craft.py license SBOM EXPRESSION      the first package's licenseDeclared
                                          set, or with none the extracted
                                          licenses dropped
    craft.py zip KIND OUT GOOD SENTINEL EXE
                                          GOOD's entries and one of KIND
    craft.py tar KIND OUT TOP SENTINEL    a source archive of KIND's entries
    craft.py reissue MODE FPR <SIG >SIG   a binary signature's issuers taken
                                          out (strip) or naming FPR (claim)
"""

import io
import json
import stat
import sys
import tarfile
import zipfile

ISSUER_KEY_ID, ISSUER_FINGERPRINT = 16, 33


def license(path, expression):
    with open(path) as f:
        doc = json.load(f)
    if expression:
        doc["packages"][0]["licenseDeclared"] = expression
    else:
        del doc["hasExtractedLicensingInfos"]
    with open(path, "w") as f:
        json.dump(doc, f)


def zip_(kind, out, good, sentinel, exe_name):
    """KIND: absolute or dotdot (an entry outside), link (a link and a
    file through it), twice (greet.exe again), extra (one entry more)."""
    with zipfile.ZipFile(good) as src, zipfile.ZipFile(out, "w") as dst:
        for entry in src.infolist():
            dst.writestr(entry, src.read(entry))
        exe = next(e for e in src.infolist()
                   if e.filename.rsplit("/", 1)[-1] == exe_name)
        top = exe.filename.split("/")[0]
        if kind == "absolute":
            dst.writestr(sentinel + "/pwned", "x")
        elif kind == "dotdot":
            dst.writestr("../" * 40 + sentinel.lstrip("/") + "/pwned", "x")
        elif kind == "link":
            link = zipfile.ZipInfo(top + "/out")
            link.external_attr = (stat.S_IFLNK | 0o777) << 16
            dst.writestr(link, sentinel)
            dst.writestr(top + "/out/pwned", "x")
        elif kind == "twice":
            dst.writestr(exe, b"MZ not greet")
        elif kind == "extra":
            dst.writestr(top + "/bin/extra.txt", "x")


def tar(kind, out, top, sentinel):
    """KIND: dotdot (outside the tree), link (a link and a file through
    it), in-a-file (a file under a regular file)."""
    entries = {"dotdot": [(top + "/../../pwned", tarfile.REGTYPE, "")],
               "link": [(top + "/out", tarfile.SYMTYPE, sentinel),
                        (top + "/out/pwned", tarfile.REGTYPE, "")],
               "in-a-file": [(top + "/tools", tarfile.REGTYPE, ""),
                             (top + "/tools/release.sh", tarfile.REGTYPE,
                              "")]}
    with tarfile.open(out, "w:gz") as archive:
        for name, type_, target in entries[kind]:
            entry = tarfile.TarInfo(name)
            entry.type, entry.linkname = type_, target
            archive.addfile(entry, io.BytesIO()
                            if type_ == tarfile.REGTYPE else None)


def reissued(mode, fpr, data):
    """DATA, one version 4 signature packet, its issuer subpackets taken
    out (strip) or naming FPR's key (claim), in the new packet format."""
    head = data[0]
    if head & 0x40:
        body = data[2:2 + data[1]] if data[1] < 192 else \
            data[3:3 + ((data[1] - 192) << 8) + data[2] + 192]
    else:
        octets = (1, 2, 4)[head & 3]
        body = data[1 + octets:]

    def area(raw):
        new, at = b"", 0
        while at < len(raw):
            length = raw[at]
            kind, value = raw[at + 1] & 0x7F, raw[at + 2:at + 1 + length]
            at += 1 + length
            if kind in (ISSUER_KEY_ID, ISSUER_FINGERPRINT):
                if mode == "strip":
                    continue
                value = fpr[-8:] if kind == ISSUER_KEY_ID else b"\x04" + fpr
            new += bytes([len(value) + 1, raw[at - length]]) + value
        return len(new).to_bytes(2, "big") + new

    hashed = int.from_bytes(body[4:6], "big")
    unhashed = int.from_bytes(body[6 + hashed:8 + hashed], "big")
    new = body[:4] + area(body[6:6 + hashed]) + \
        area(body[8 + hashed:8 + hashed + unhashed]) + \
        body[8 + hashed + unhashed:]
    length = len(new) - 192
    header = bytes([0xC2, len(new)]) if length < 0 else \
        bytes([0xC2, (length >> 8) + 192, length & 0xFF])
    return header + new


def main(argv):
    kinds = {"license": (license, 2), "zip": (zip_, 5), "tar": (tar, 4),
             "reissue": (None, 2)}
    if not argv or argv[0] not in kinds or len(argv) != kinds[argv[0]][1] + 1:
        sys.exit(__doc__.split("\n\n")[1].rstrip())
    if argv[0] == "reissue":
        sys.stdout.buffer.write(reissued(argv[1], bytes.fromhex(argv[2]),
                                         sys.stdin.buffer.read()))
    else:
        kinds[argv[0]][0](*argv[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
