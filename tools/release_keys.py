#!/usr/bin/python3
"""The keys a release is checked against: a keyring file the user trusts
(packaging/release-keys.asc, one of builders, ...), read without the
caller's own gpg keyring, its signatures judged by Sequoia's sqv.

    release_keys.py FILE    the fingerprint of each primary key in FILE

prints nothing for a file that holds no key yet.
"""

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


class Unusable(Exception):
    """A keyring file that cannot be used: the caller's mistake."""


class Empty(Unusable):
    """A keyring file that holds no key."""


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
        signature, or raises Refused saying why there is none. Keys whose
        primary is in LEAVE_OUT do not count."""
        sig_file = os.path.join(scratch, "signature")
        data_file = os.path.join(scratch, "signed")
        for name, content in ((sig_file, signature), (data_file, data)):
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
    if len(argv) != 1:
        sys.exit("usage: release_keys.py FILE")
    scratch = tempfile.mkdtemp(prefix="release-keys.")
    keys = None
    try:
        keys = Keyring(argv[0], os.path.join(scratch, "keys"), "")
        print(*keys.primaries, sep="\n")
    except Empty:
        pass
    except Unusable as e:
        sys.exit(f"release_keys:{e}")
    finally:
        if keys:
            keys.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
