"""The keys a release is checked against: a keyring file the user trusts
(packaging/release-keys.asc, the builders' keys, ...), read without the
caller's own gpg keyring, its signatures judged by Sequoia's sqv.

    greet_python keys FILE      each primary key's fingerprint (none, yet)
    greet_python keys verify FILE SIGNATURE DATA
                                the primary key of FILE that made SIGNATURE,
                                a good signature of DATA now, or exit 1
"""

import argparse
import base64
import binascii
import os
import re
import shutil
import stat
import sys
import tempfile
import time

from greet import cli
from greet import files as rf

# A keys file's armour, read a line at a time: its lines are compared,
# never searched, so that no file costs more than its length.
BEGIN = b"-----BEGIN PGP PUBLIC KEY BLOCK-----"
END = b"-----END PGP PUBLIC KEY BLOCK-----"
HEADER = re.compile(rb"[^:\s]+: .*")
# What a keys file may weigh: room for a hundred keys and their
# signatures. gpg and sqv read it whole, sqv once for each signature.
MAX_KEYS_SIZE = 4 << 20
# What a keyring holds: keys, subkeys, user IDs and their signatures,
# gpg's trust and marker packets; never a message or a secret key.
KEY_PACKETS = {2, 6, 10, 12, 13, 14, 17, 21}
# A detached signature's armour: its headers, a blank line, base64, and the
# checksum.
SIGNATURE = re.compile(rb"\s*-----BEGIN PGP SIGNATURE-----\r?\n"
                       rb"(?:[A-Za-z]+: [^\r\n]*\r?\n)*\r?\n"
                       rb"([A-Za-z0-9+/=\r\n]*?)(?:=[A-Za-z0-9+/]{4}\r?\n)?"
                       rb"-----END PGP SIGNATURE-----\s*")
# sqv's time grows with the square of the packets it is given; a file of
# signatures is a few of them.
MAX_SIGNATURES = 16
# A signature's subpackets that say whose key made it.
ISSUER_KEY_ID, ISSUER_FINGERPRINT = 16, 33
# The classes of self-signature that say when a primary key (on a user ID,
# or on itself) and a subkey (its binding) expire, as gpg lists them.
SELF_SIGNATURES = {"pub": ("10", "11", "12", "13", "1f"), "sub": ("18",)}


def again(known, fpr, key):
    """KEY into KNOWN by FPR, merged with an earlier block of the same key.
    A maintainer adds the export again after changing its expiry, and sqv
    needs the old self-signature for what it signed before (gpg exports
    only the newest). Revoked if either says so; the expiry is the newer
    self-signature's (of two as new, the sooner)."""
    if fpr not in known:
        known[fpr] = key
        return key
    kept = known[fpr]
    kept["revoked"] = kept["revoked"] or key["revoked"]
    sooner = (key["expires"] or float("inf")) < \
        (kept["expires"] or float("inf"))
    if key["signed"] > kept["signed"] or \
            key["signed"] == kept["signed"] and sooner:
        kept["expires"], kept["signed"] = key["expires"], key["signed"]
    return kept


class Unusable(Exception):
    """A keyring file that cannot be used: the caller's mistake."""


class Empty(Unusable):
    """A keyring file that holds no key."""


def packets(data):
    """Each OpenPGP packet of DATA as (tag, body), its framing checked:
    refused when a packet is cut short, of partial or no stated length."""
    at = 0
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
                                 "which no signature or key is")
        else:  # the old format: its tag, and 1, 2 or 4 octets
            tag = (head >> 2) & 0x0F
            octets = (1, 2, 4, 0)[head & 0x03]
            if not octets:
                raise rf.Refused("a packet of no stated length")
            length = int.from_bytes(data[at + 1:at + 1 + octets], "big")
            at += 1 + octets
        if at + length > len(data):
            raise rf.Refused("its last packet is cut short")
        yield tag, data[at:at + length]
        at += length


def signatures(data):
    """The signature packets of DATA's detached signatures, armoured or not,
    as one binary run: sqv reads only the first armour block. Anything
    else (a message, a compressed or literal packet, more than
    MAX_SIGNATURES) is refused before any of it is judged."""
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
    count = 0
    for tag, _ in packets(data):
        count += 1
        if tag != 2:
            raise rf.Refused(f"a packet of type {tag}, not a "
                             "signature (a message, compressed or signed "
                             "inline, say)")
        if count > MAX_SIGNATURES:
            raise rf.Refused(f"more than {MAX_SIGNATURES} "
                             "signatures, more than a release has")
    if not count:
        raise rf.Refused("it holds no signature")
    return data


def subpackets(area):
    """Each (type, data) of a signature's subpacket area."""
    at = 0
    while at < len(area):
        first = area[at]
        if first < 192:
            length, at = first, at + 1
        elif first < 255:
            length = ((first - 192) << 8) + (area[at + 1] if at + 1 <
                                             len(area) else 0) + 192
            at += 2
        else:
            length, at = int.from_bytes(area[at + 1:at + 5], "big"), at + 5
        if not length or at + length > len(area):
            raise rf.Refused("a signature's subpacket is cut short")
        yield area[at] & 0x7F, area[at + 1:at + length]
        at += length


def issuers(body):
    """The key IDs and fingerprints, in hex, that the signature packet
    BODY names as whose key made it, in its hashed and unhashed
    subpackets (a version 3 signature names a key ID of its own)."""
    version = body[0] if body else 0
    if version == 3:
        if len(body) < 15:
            raise rf.Refused("a signature packet cut short")
        return {body[7:15].hex().upper()}
    if version not in (4, 5, 6):
        raise rf.Refused(f"a signature of version {version}, which no "
                         "OpenPGP tool writes")
    # Its version, type and algorithms, then the two areas, each after its
    # count of octets: two of them, and four in version 6.
    octets = 4 if version == 6 else 2
    named = set()
    at = 4
    for _ in ("hashed", "unhashed"):
        length = int.from_bytes(body[at:at + octets], "big")
        at += octets
        if at + length > len(body):
            raise rf.Refused("a signature packet cut short")
        for kind, data in subpackets(body[at:at + length]):
            if kind == ISSUER_KEY_ID and len(data) == 8:
                named.add(data.hex().upper())
            elif kind == ISSUER_FINGERPRINT and len(data) in (21, 33):
                named.add(data[1:].hex().upper())
        at += length
    return named


def dearmoured(data, what):
    """The packets of DATA's public key blocks, one binary run, whatever
    words are around them. A block is its BEGIN line, its headers, a blank
    line, base64 and its checksum, to its END line; a BEGIN line inside a
    block begins it again."""
    # Not gpg --dearmor, which names neither the block nor what is wrong
    # with it, and gives out the bytes of a block cut short.
    binary = []
    block = None
    for line in data.splitlines():
        line = line.strip()
        if line == BEGIN:
            block = []
        elif block is None:
            continue
        elif line == END:
            at = 0
            while at < len(block) and HEADER.fullmatch(block[at]):
                at += 1
            body = block[at:]
            if body and not body[0]:
                body = body[1:]
            # The checksum, which RFC 9580 says a reader leaves alone.
            if body and body[-1].startswith(b"="):
                body = body[:-1]
            try:
                binary.append(base64.b64decode(b"".join(body),
                                               validate=True))
            except binascii.Error:
                raise Unusable(f"{what}: its key block {len(binary) + 1} "
                               "is no base64")
            block = None
        else:
            block.append(line)
    if block is not None:
        raise Unusable(f"{what}: its key block {len(binary) + 1} has no "
                       "END line (a file cut short?)")
    return b"".join(binary)


def read_keys(path, what):
    """PATH's keys as packets, armoured or not. The file is the caller's
    own, and so may be a link; anything else that is not a regular file
    (a FIFO would hang the reader) is refused, as is one too large to be
    a keyring, before it is read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise Unusable(f"{what}: {e.strerror}")
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            os.close(fd)
            raise Unusable(f"{what}: not a regular file (a FIFO, device "
                           "or folder)")
        with os.fdopen(fd, "rb") as f:
            # It may grow while it is read: what is read is bounded too.
            data = b"" if info.st_size > MAX_KEYS_SIZE else \
                f.read(MAX_KEYS_SIZE + 1)
    except OSError as e:
        raise Unusable(f"{what}: {e.strerror}")
    if info.st_size > MAX_KEYS_SIZE or len(data) > MAX_KEYS_SIZE:
        raise Unusable(f"{what}: larger than {rf.size(MAX_KEYS_SIZE)}, more "
                       "than a keys file holds")
    # Binary packets, as gpg --export writes them, begin with a byte of
    # bit 7 set, which no text does.
    binary = data if data[:1] and data[0] & 0x80 else dearmoured(data, what)
    try:
        for tag, _ in packets(binary):
            if tag not in KEY_PACKETS:
                raise Unusable(f"{what}: a packet of type {tag}, which no "
                               "keyring of public keys holds (a secret key "
                               "or a message, say)")
    except rf.Refused as e:
        raise Unusable(f"{what}: {e}")
    return binary


class Keyring:
    """The keys of a keyring file the user trusts, as gpg lists them in a
    home of this run's own, never the caller's: each primary key with its
    subkeys, expiry and revocation. sqv judges signatures; this says whose
    key made one, and whether its packets alone allow it to be these keys'."""

    def __init__(self, path, scratch, what):
        """Reads the keys of PATH (named WHAT in what is refused), in the
        folder SCRATCH, which it makes and close() removes, as it does
        itself when anything stops it half-way."""
        self.path = path
        self.scratch = scratch
        self.home = os.path.join(scratch, "gnupg")
        named = f"{what} {rf.quoted(path)}" if what else rf.quoted(path)
        data = read_keys(path, named)
        if not data:
            raise Empty(f"{named} holds no OpenPGP key (yet: "
                        "a release is checked against a key pinned there, "
                        "or one you name with --keyring FILE)")
        os.makedirs(scratch, mode=0o700)
        try:
            self.read(data, named)
        except BaseException:
            self.close()
            raise

    def read(self, data, named):
        # One binary keyring, which gpg and sqv read alike.
        self.file = os.path.join(self.scratch, "keys.pgp")
        with open(self.file, "wb") as f:
            f.write(data)
        os.makedirs(self.home, mode=0o700)
        listing = rf.run(["gpg", "--homedir", self.home, "--batch", "--quiet",
                          "--with-colons", "--fixed-list-mode",
                          "--with-sig-check", "--import-options",
                          "show-only", "--import", self.file])
        # Each primary key and subkey of each block, in order, with the time
        # of its newest good self-signature, by which one key's blocks merge.
        blocks = []
        primary_id = None
        for line in listing.stdout.splitlines():
            fields = line.split(":")
            if fields[0] in ("pub", "sub") and len(fields) > 6:
                blocks.append({"kind": fields[0], "revoked": fields[1] == "r",
                               "expires": int(fields[6] or 0),
                               "id": fields[4].upper(), "fpr": None,
                               "signed": 0})
                if fields[0] == "pub":
                    primary_id = blocks[-1]["id"]
            elif fields[0] == "fpr" and blocks and len(fields) > 9 and \
                    blocks[-1]["fpr"] is None:
                blocks[-1]["fpr"] = fields[9].upper()
            elif fields[0] == "sig" and blocks and len(fields) > 10 and \
                    fields[1] == "!" and fields[4].upper() == primary_id and \
                    fields[10][:2].lower() in (
                        SELF_SIGNATURES[blocks[-1]["kind"]]) and \
                    fields[5].isdigit():
                blocks[-1]["signed"] = max(blocks[-1]["signed"],
                                           int(fields[5]))
        # Each primary key with its subkeys; the same key given twice is
        # one key. Key IDs too, which is what a signature may name.
        self.primaries = {}
        self.owner = {}
        self.ids = {}
        primary = None
        for block in blocks:
            fpr = block["fpr"]
            if fpr is None:
                continue
            if block["kind"] == "pub":
                block["subkeys"] = {}
                primary = again(self.primaries, fpr, block)
                self.owner[fpr] = fpr
            elif primary:
                again(primary["subkeys"], fpr, block)
                self.owner.setdefault(fpr, primary["fpr"])
            else:
                continue
            self.ids.setdefault(block["id"], set()).add(self.owner[fpr])
        if not self.primaries:
            raise Unusable(f"{named}: gpg reads no key in it: "
                           f"{rf.reason(listing.stderr)}")

    def signer(self, fpr):
        """The primary key that FPR, a primary key or a subkey, is of."""
        return self.owner.get(fpr.upper())

    def named(self, issuer):
        """The primary keys that ISSUER, a fingerprint or key ID in hex,
        may be of."""
        if len(issuer) == 16:
            return self.ids.get(issuer, set())
        primary = self.owner.get(issuer)
        return {primary} if primary else set()

    def issued(self, signature, leave_out=()):
        """SIGNATURE's packets, when one of them names a key of these as
        its issuer whose primary is not in LEAVE_OUT; refused otherwise,
        from the packets alone, before sqv is asked (which takes some
        milliseconds a signature)."""
        try:
            binary = signatures(signature)
            named = set()
            for _, body in packets(binary):
                named |= issuers(body)
        except rf.Refused as e:
            raise rf.Refused(f"no good signature: {e}")
        if not named:
            raise rf.Refused("no good signature: it names no issuer")
        primaries = set()
        for issuer in named:
            primaries |= self.named(issuer)
        if primaries - set(leave_out):
            return binary
        if primaries:
            raise rf.Refused(f"signed by {min(primaries)}, a maintainer's "
                             "key, which vouches as no builder")
        # A key ID that is part of a fingerprint named beside it says no
        # more.
        listed = sorted(i for i in named if len(i) != 16 or not any(
            len(f) > 16 and (f.endswith(i) or f.startswith(i))
            for f in named))
        shown = ", ".join(listed[:3]) + (f" and {len(listed) - 3} more"
                                         if len(listed) > 3 else "")
        raise rf.Refused(f"no good signature: its issuer {shown} is no key "
                         f"of {rf.shown(os.path.basename(self.path))}")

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
        try:
            rf.run(["gpg", "--homedir", home, "--batch", "--quiet",
                    "--import", self.file])
            result = rf.run(["gpg", "--homedir", home, "--batch", "--armor",
                             "--export", primary])
        finally:
            rf.run(["gpgconf", "--homedir", home, "--kill", "all"])
        with open(out, "w") as f:
            f.write(result.stdout)

    def verify(self, signature, data, scratch, leave_out=()):
        """Judges SIGNATURE over DATA (the bytes, copied into SCRATCH, so
        that the folder is read once): the primary key that made a good
        signature, whatever other signatures stand beside it, or raises
        Refused saying why there is none. Keys whose primary is in
        LEAVE_OUT do not count."""
        return self.judge(self.issued(signature, leave_out), data, scratch,
                          leave_out)

    def judge(self, packets, data, scratch, leave_out=()):
        """verify()'s judgement, by sqv, of PACKETS, a signature that
        issued() has read already."""
        sig_file = os.path.join(scratch, "signature")
        data_file = os.path.join(scratch, "signed")
        try:
            for name, content in ((sig_file, packets), (data_file, data)):
                with open(name, "wb") as f:
                    f.write(content)
            result = rf.run(["sqv", "--keyring", self.file, sig_file,
                             data_file])
        finally:
            for name in (sig_file, data_file):
                if os.path.lexists(name):
                    os.unlink(name)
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
        """Stops what gpg started in the keyring's homes, and removes its
        folder, however far it got."""
        try:
            for home in (self.home, self.home + "-export"):
                if os.path.isdir(home):
                    rf.run(["gpgconf", "--homedir", home, "--kill", "all"])
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)


def main(argv):
    top = cli.Parser(prog="keys.py", usage="%(prog)s FILE\n"
                     "       %(prog)s verify FILE SIGNATURE DATA",
                     description=__doc__)
    top.add_argument("args", nargs="+", metavar="ARG", help=argparse.SUPPRESS)
    args = top.parse_args(argv).args
    verifying = args[0] == "verify"
    if len(args) != (4 if verifying else 1):
        top.error("verify takes FILE, SIGNATURE and DATA" if verifying
                  else "one keys file is read")
    scratch, keys = [], None
    try:
        work = cli.private_folder(scratch, prefix="release-keys.")
        keys = Keyring(args[1 if verifying else 0],
                       os.path.join(work, "keys"), "")
        if not verifying:
            return cli.lines(keys.primaries, "keys.py")
        signed = keys.verify(rf.read(args[2]), rf.read(args[3]),
                             tempfile.mkdtemp(dir=work))
        return cli.lines([signed], "keys.py")
    except Empty as e:
        if verifying:
            sys.exit(f"keys.py: {e}")
        return 0
    except (Unusable, rf.Refused) as e:
        sys.exit(f"keys.py: {e}")
    finally:
        cli.ignore_signals()
        if keys:
            keys.close()
        for folder in scratch:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    cli.run(main)
