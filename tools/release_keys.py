#!/usr/bin/python3
"""The keys a release is checked against: a keyring file the user trusts
(packaging/release-keys.asc, one of builders, ...), read without the
caller's own gpg keyring, its signatures judged by Sequoia's sqv.

    release_keys.py FILE    the fingerprint of each primary key in FILE
    release_keys.py verify FILE SIGNATURE DATA
                            the primary key of FILE that made SIGNATURE,
                            a good signature of DATA now, as
                            verify-release judges it

The first prints nothing for a file that holds no key yet; the second
fails, saying why, with exit status 1.
"""

import base64
import binascii
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_files as rf  # noqa: E402

ARMOR = re.compile(rb"-----BEGIN PGP PUBLIC KEY BLOCK-----\r?\n.*?"
                   rb"-----END PGP PUBLIC KEY BLOCK-----", re.S)
# A detached signature's armour: its headers, a blank line, base64, and the
# checksum.
SIGNATURE = re.compile(rb"\s*-----BEGIN PGP SIGNATURE-----\r?\n"
                       rb"(?:[A-Za-z]+: [^\r\n]*\r?\n)*\r?\n"
                       rb"([A-Za-z0-9+/=\r\n]*?)(?:=[A-Za-z0-9+/]{4}\r?\n)?"
                       rb"-----END PGP SIGNATURE-----\s*")
# sqv's time grows with the square of the packets it is given; a file of
# signatures is a few of them.
MAX_SIGNATURES = 16


class Unusable(Exception):
    """A keyring file that cannot be used: the caller's mistake."""


class Empty(Unusable):
    """A keyring file that holds no key."""


def signatures(data):
    """The signature packets of the detached signatures in DATA, armoured,
    one after another, or not, as one binary run that sqv reads whole (of
    armour it reads only the first block). Anything else (a message, a
    compressed or literal packet, more than MAX_SIGNATURES) is refused
    before any of it is judged."""
    if data.lstrip().startswith(b"-----"):
        binary = b""
        at = 0
        while at < len(data):
            block = SIGNATURE.match(data, at)
            if not block:
                raise rf.Refused("not armoured OpenPGP signatures")
            try:
                binary += base64.b64decode(re.sub(rb"\s", b"", block[1]),
                                           validate=True)
            except binascii.Error:
                raise rf.Refused("its armour is no base64")
            at = block.end()
        data = binary
    count = at = 0
    while at < len(data):
        head = data[at]
        if not head & 0x80:
            raise rf.Refused("not OpenPGP packets")
        if head & 0x40:  # the new format: its tag, and 1, 2 or 5 octets
            tag = head & 0x3F
            first = data[at + 1] if at + 1 < len(data) else 0
            if first < 192:
                length, at = first, at + 2
            elif first < 224:
                second = data[at + 2] if at + 2 < len(data) else 0
                length, at = ((first - 192) << 8) + second + 192, at + 3
            elif first == 255:
                length, at = int.from_bytes(data[at + 2:at + 6], "big"), at + 6
            else:
                raise rf.Refused("a packet of partial lengths, "
                                 "which no signature is")
        else:  # the old format: its tag, and 1, 2 or 4 octets
            tag = (head >> 2) & 0x0F
            octets = (1, 2, 4, 0)[head & 0x03]
            if not octets:
                raise rf.Refused("a packet of no stated length")
            length = int.from_bytes(data[at + 1:at + 1 + octets], "big")
            at += 1 + octets
        count += 1
        if tag != 2:
            raise rf.Refused(f"a packet of type {tag}, not a "
                             "signature (a message, compressed or signed "
                             "inline, say)")
        if count > MAX_SIGNATURES:
            raise rf.Refused(f"more than {MAX_SIGNATURES} "
                             "signatures, more than a release has")
        at += length
        if at > len(data):
            raise rf.Refused("its last packet is cut short")
    if not count:
        raise rf.Refused("it holds no signature")
    return data


class Keyring:
    """The keys of a keyring file the user trusts, as gpg lists them in a
    home of this run's own (the caller's keyring is never read): each
    primary key with its subkeys, when it expires and whether it is
    revoked. sqv judges signatures; this says whose key made one."""

    def __init__(self, path, scratch, what):
        """Reads the keys of PATH (named WHAT in what is refused), in the
        folder SCRATCH, which it makes."""
        self.path = path
        # The caller's own file, which may be a link or a pipe.
        try:
            with open(path, "rb") as f:
                data = f.read(rf.MAX_SIZE)
        except OSError as e:
            raise Unusable(f"{what} {rf.quoted(path)}: {e.strerror}")
        blocks = ARMOR.findall(data)
        if not blocks:
            raise Empty(f"{what} {rf.quoted(path)} holds no OpenPGP key (yet: "
                        "a release is checked against a key pinned there, "
                        "or one you name with --keyring FILE)")
        os.makedirs(scratch, mode=0o700)
        self.files = []
        for number, block in enumerate(blocks):
            name = os.path.join(scratch, f"key{number}.asc")
            with open(name, "wb") as f:
                f.write(block + b"\n")
            self.files.append(name)
        self.home = os.path.join(scratch, "gnupg")
        os.makedirs(self.home, mode=0o700)
        listing = rf.run(["gpg", "--homedir", self.home, "--batch", "--quiet",
                       "--with-colons", "--fixed-list-mode",
                       "--import-options", "show-only", "--import",
                       *self.files])
        # Each primary key with its subkeys; the same key given twice is
        # one key.
        self.primaries = {}
        self.owner = {}
        primary = pending = None
        for line in listing.stdout.splitlines():
            fields = line.split(":")
            if fields[0] in ("pub", "sub") and len(fields) > 6:
                pending = {"kind": fields[0], "revoked": fields[1] == "r",
                           "expires": int(fields[6] or 0)}
            elif fields[0] == "fpr" and pending and len(fields) > 9:
                fpr = pending["fpr"] = fields[9].upper()
                if pending["kind"] == "pub":
                    pending["subkeys"] = {}
                    primary = self.primaries.setdefault(fpr, pending)
                    self.owner[fpr] = fpr
                elif primary:
                    primary["subkeys"].setdefault(fpr, pending)
                    self.owner.setdefault(fpr, primary["fpr"])
                pending = None
        if not self.primaries:
            raise Unusable(f"{what} {rf.quoted(path)}: gpg reads no key in it: "
                        f"{rf.reason(listing.stderr)}")

    def signer(self, fpr):
        """The primary key that FPR, a primary key or a subkey, is of."""
        return self.owner.get(fpr.upper())

    def judged_now(self, fpr):
        """Why the key FPR (and its primary) cannot sign now, or None."""
        primary = self.signer(fpr)
        now = time.time()
        for which, key in (("key", self.primaries[primary]),
                           ("subkey", self.primaries[primary]["subkeys"]
                            .get(fpr.upper()))):
            if key is None:
                continue
            if key["revoked"]:
                return f"its {which} {key['fpr']} is revoked"
            if key["expires"] and key["expires"] <= now:
                day = time.strftime("%Y-%m-%d", time.gmtime(key["expires"]))
                return f"its {which} {key['fpr']} expired on {day}"
        return None

    def export(self, primary, out):
        """PRIMARY's public key, armoured, into OUT (for rpm)."""
        home = self.home + "-export"
        os.makedirs(home, mode=0o700, exist_ok=True)
        rf.run(["gpg", "--homedir", home, "--batch", "--quiet", "--import",
             *self.files])
        result = rf.run(["gpg", "--homedir", home, "--batch", "--armor",
                      "--export", primary])
        rf.run(["gpgconf", "--homedir", home, "--kill", "all"])
        with open(out, "w") as f:
            f.write(result.stdout)

    def verify(self, signature, data, scratch, leave_out=()):
        """Judges SIGNATURE over DATA (the bytes, copied into SCRATCH, so
        that the folder is read once): the primary key that made a good
        signature, whatever other signatures stand beside it, or raises
        Refused saying why there is none. Keys whose primary is in
        LEAVE_OUT do not count."""
        sig_file = os.path.join(scratch, "signature")
        data_file = os.path.join(scratch, "signed")
        try:
            packets = signatures(signature)
        except rf.Refused as e:
            raise rf.Refused(f"no good signature: {e}")
        for name, content in ((sig_file, packets), (data_file, data)):
            with open(name, "wb") as f:
                f.write(content)
        keyrings = [arg for name in self.files for arg in ("--keyring", name)]
        result = rf.run(["sqv", *keyrings, sig_file, data_file])
        if result.returncode != 0:
            raise rf.Refused(f"no good signature by a key of "
                             f"{rf.shown(os.path.basename(self.path))}: "
                             f"sqv: {rf.reason(result.stderr)}")
        reasons = []
        for line in result.stdout.split():
            primary = self.signer(line)
            if primary in leave_out:
                reasons.append(f"signed by {primary}, a maintainer's key, "
                               "which vouches as no builder")
                continue
            if primary is None:
                continue
            why = self.judged_now(line)
            if why is None:
                return primary
            reasons.append(f"signed by {primary}, but {why}")
        raise rf.Refused("; ".join(reasons) or "signed by no key that counts")

    def close(self):
        """Stops what gpg started in the keyring's homes."""
        for home in (self.home, self.home + "-export"):
            if os.path.isdir(home):
                rf.run(["gpgconf", "--homedir", home, "--kill", "all"])


def main(argv):
    verifying = len(argv) == 4 and argv[0] == "verify"
    if len(argv) != 1 and not verifying:
        sys.exit("usage: release_keys.py FILE\n"
                 "       release_keys.py verify FILE SIGNATURE DATA")
    scratch = tempfile.mkdtemp(prefix="release-keys.")
    keys = None
    try:
        keys = Keyring(argv[-3 if verifying else 0],
                       os.path.join(scratch, "keys"), "")
        if verifying:
            try:
                signature, data = rf.read(argv[2]), rf.read(argv[3])
                signed = keys.verify(signature, data,
                                     tempfile.mkdtemp(dir=scratch))
            except rf.Refused as e:
                sys.exit(f"release_keys: {e}")
            print(signed)
        else:
            print(*keys.primaries, sep="\n")
    except Empty as e:
        if verifying:
            sys.exit(f"release_keys:{e}")
    except Unusable as e:
        sys.exit(f"release_keys:{e}")
    finally:
        if keys:
            keys.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
