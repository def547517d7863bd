#!/usr/bin/python3
"""Checks a downloaded release, offline, against pinned keys only:

    tools/verify-release.sh DIR [--keyring FILE] [--complete]
        [--builders FILE --attestations OUT [--min-signatures N]]

The folder is hostile: any name, any file type, any content. So it is
first listed without following anything (only regular files with plain
names), then SHA256SUMS.asc must be a good signature of SHA256SUMS by a key
in the maintainer keyring (packaging/release-keys.asc, or --keyring FILE),
judged by Sequoia's sqv, by a key neither revoked nor expired now; only
then is any other file read. Each file here must match SHA256SUMS; one it
lists that is not here is said to be so, and fails with --complete. Every
file SHA256SUMS lists must be in unsigned.SHA256SUMS, what the build made,
as it is or as a signed form of it: the .rpm by rpm's own digests, which
signing leaves alone, and rpm -K with the maintainer's key; the zip with
the same entries, each greet.exe its unsigned bytes once its signature is
taken off. With --attestations, the builders whose keys are in --builders
FILE (the maintainer's excepted) who signed exactly these unsigned sums
(OUT/NAME/unsigned.SHA256SUMS and .asc, as tools/attest.sh writes them)
are counted, each key once, and at least N (default 1) must agree.

One line a check, each name escaped. Exit status: 0 when every check
holds, 1 when one fails, 2 on wrong use.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_files as rf  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PINNED = os.path.join(HERE, os.pardir, "packaging", "release-keys.asc")
# No check waits longer than this on a tool.
TIMEOUT = 120
ARMOR = re.compile(rb"-----BEGIN PGP PUBLIC KEY BLOCK-----\r?\n.*?"
                   rb"-----END PGP PUBLIC KEY BLOCK-----", re.S)
SIGNED_FORMS = (".rpm", ".zip")
LISTS = ("SHA256SUMS", "SHA256SUMS.asc")
UNSIGNED = "unsigned.SHA256SUMS"


class Usage(Exception):
    """Wrong use: exit status 2."""


class Stop(Exception):
    """A check that leaves nothing further to check."""


class Report:
    def __init__(self):
        self.failed = False

    def ok(self, text):
        print(f"ok:        {text}")

    def note(self, text):
        print(f"not here:  {text}")

    def uncounted(self, text):
        print(f"not counted: {text}")

    def bad(self, text):
        print(f"FAILED:    {text}")
        self.failed = True


def run(args, **kwargs):
    """A tool's run, its input closed, its output kept, under the time
    limit; a tool that hangs counts as one that failed."""
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True,
                              timeout=TIMEOUT, **kwargs)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 124, "", f"{args[0]}: "
                                           f"gave no answer in {TIMEOUT} s")


def quoted(path):
    """A path the caller gave, as it may be printed."""
    return path if path.isprintable() else ascii(path)


def first_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return rf.shown(lines[-1].strip()) if lines else "no reason given"


class Keyring:
    """The keys of a keyring file the user trusts, as gpg lists them in a
    home of this run's own (the caller's keyring is never read): each
    primary key with its subkeys, when it expires and whether it is
    revoked. sqv judges signatures; this says whose key made one."""

    def __init__(self, path, scratch, what):
        self.path = path
        # The caller's own file, which may be a link or a pipe.
        try:
            with open(path, "rb") as f:
                data = f.read(rf.MAX_SIZE)
        except OSError as e:
            raise Usage(f"{what} {quoted(path)}: {e.strerror}")
        blocks = ARMOR.findall(data)
        if not blocks:
            raise Usage(f"{what} {quoted(path)} holds no OpenPGP key (yet: "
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
        listing = run(["gpg", "--homedir", self.home, "--batch", "--quiet",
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
            raise Usage(f"{what} {quoted(path)}: gpg reads no key in it: "
                        f"{first_line(listing.stderr)}")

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
        run(["gpg", "--homedir", home, "--batch", "--quiet", "--import",
             *self.files])
        result = run(["gpg", "--homedir", home, "--batch", "--armor",
                      "--export", primary])
        run(["gpgconf", "--homedir", home, "--kill", "all"])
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
        result = run(["sqv", *keyrings, sig_file, data_file])
        if result.returncode != 0:
            raise rf.Refused(f"no good signature by a key of "
                             f"{rf.shown(os.path.basename(self.path))}: "
                             f"sqv: {first_line(result.stderr)}")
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


def parse(argv):
    if not argv or argv[0].startswith("-"):
        raise Usage("no folder named")
    options = {"dir": argv[0], "--keyring": None, "--builders": None,
               "--attestations": None, "--min-signatures": None,
               "--complete": False}
    rest = argv[1:]
    while rest:
        option = rest.pop(0)
        if option not in options or option == "dir":
            raise Usage(f"no option {rf.shown(option)}")
        if option == "--complete":
            options[option] = True
            continue
        if not rest:
            raise Usage(f"{option} needs a value")
        if options[option] is not None:
            raise Usage(f"{option} is given twice")
        options[option] = rest.pop(0)
    minimum = options["--min-signatures"]
    if minimum is not None and not re.fullmatch(r"[1-9][0-9]{0,5}", minimum):
        raise Usage(f"--min-signatures {rf.shown(minimum)} is no plain "
                    "number of builders (1, 2, ...)")
    if (options["--builders"] is None) != (options["--attestations"] is None):
        raise Usage("--builders and --attestations go together")
    if minimum is not None and options["--builders"] is None:
        raise Usage("--min-signatures counts builders: it needs --builders "
                    "and --attestations")
    # Paths are the caller's, from where the caller is.
    for key in ("dir", "--keyring", "--builders", "--attestations"):
        if options[key] is not None:
            options[key] = os.path.abspath(options[key])
    if not os.path.isdir(options["dir"]):
        raise Usage(f"{quoted(options['dir'])} is no folder")
    if options["--attestations"] and not os.path.isdir(options["--attestations"]):
        raise Usage(f"--attestations {quoted(options['--attestations'])} "
                    "is no folder")
    return options


def listing(folder, exempt, report):
    """The folder's entries, none followed: each a regular file with a
    plain name, or the whole folder is refused."""
    names = []
    refused = False
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.path in exempt:
                continue
            if not rf.plain(entry.name):
                report.bad(f"{rf.shown(entry.name)}: no plain file name of "
                           "a release (hidden, or a path, option or "
                           "control text)")
                refused = True
            elif entry.is_symlink() or not entry.is_file(follow_symlinks=False):
                report.bad(f"{entry.name}: not a regular file (a link, "
                           "folder, FIFO or device)")
                refused = True
            else:
                names.append(entry.name)
    if refused:
        raise Stop("the folder holds what no release holds: nothing read")
    return sorted(names)


def check_zip(name, data, unsigned_sum, epoch, scratch, report):
    """The zip less its executables' signatures is the unsigned zip."""
    try:
        rf.zip_entries(data, name)
    except rf.Refused as e:
        report.bad(str(e))
        return
    work = tempfile.mkdtemp(dir=scratch)
    copy = os.path.join(work, name)
    with open(copy, "wb") as f:
        f.write(data)
    bare = os.path.join(work, "bare.zip")
    result = run([os.path.join(HERE, "repack-exes.sh"), copy, bare,
                  "osslsigncode", "remove-signature", "-in"],
                 env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, TMPDIR=work))
    if result.returncode != 0:
        report.bad(f"{name}: its executables' signatures do not come off: "
                   f"{first_line(result.stderr)}")
    elif rf.sha256(rf.read(bare)) != unsigned_sum:
        report.bad(f"{name}: without its executables' signatures it is not "
                   f"the zip {UNSIGNED} lists (other entries or bytes)")
    else:
        report.ok(f"{name}: its entries and, signatures off, its bytes are "
                  "the unsigned zip's")


def check_rpm(name, data, digests, key_file, scratch, report):
    """The .rpm's header and payload are the unsigned one's, by the digests
    rpm keeps and checks, and it is signed by the maintainer's key."""
    work = tempfile.mkdtemp(dir=scratch)
    copy = os.path.join(work, name)
    with open(copy, "wb") as f:
        f.write(data)
    db = ["--dbpath", os.path.join(work, "rpmdb")]
    imported = run(["rpm", *db, "--import", key_file])
    checked = run(["rpm", *db, "-K", copy])
    queried = run(["rpm", *db, "-qp", "--nosignature", "--qf",
                   "%{SHA256HEADER} %{PAYLOADDIGEST}", copy])
    verdict = checked.stdout.strip()
    if imported.returncode != 0:
        report.bad(f"{name}: rpm takes no maintainer key: "
                   f"{first_line(imported.stderr)}")
    elif checked.returncode != 0 or not verdict.endswith(
            ": digests signatures OK"):
        report.bad(f"{name}: rpm -K with the maintainer's key: "
                   f"{first_line(verdict or checked.stderr)}")
    elif name not in digests:
        report.bad(f"{name}: the build record keeps no digests of it")
    elif queried.stdout.strip() != digests[name]:
        report.bad(f"{name}: its header and payload are not the unsigned "
                   ".rpm's, by the build record's digests")
    else:
        report.ok(f"{name}: the unsigned .rpm's header and payload, signed "
                  "by the maintainer (rpm -K)")


def builders(options, maintainers, unsigned, scratch, report):
    """Counts the builders who signed exactly these unsigned sums."""
    keys = Keyring(options["--builders"], os.path.join(scratch, "builders"),
                   "--builders")
    counted = [p for p in keys.primaries if p not in maintainers.primaries]
    minimum = int(options["--min-signatures"] or 1)
    if minimum > len(counted):
        raise Usage(f"--min-signatures {minimum}: --builders holds "
                    f"{len(counted)} builder keys (the maintainer's not "
                    "counted)")
    agreeing = set()
    folder = options["--attestations"]
    with os.scandir(folder) as entries:
        found = sorted(entries, key=lambda e: e.name)
    for entry in found[:rf.MAX_ENTRIES]:
        who = f"builder {rf.shown(entry.name)}"
        if not rf.plain(entry.name) or entry.is_symlink() or \
                not entry.is_dir(follow_symlinks=False):
            report.uncounted(f"{who}: not a folder of attest.sh's")
            continue
        try:
            sums = rf.read(os.path.join(entry.path, UNSIGNED), 1 << 20)
            signature = rf.read(os.path.join(entry.path, UNSIGNED + ".asc"),
                                1 << 20)
            work = tempfile.mkdtemp(dir=scratch)
            primary = keys.verify(signature, sums, work,
                                  leave_out=maintainers.primaries)
        except rf.Refused as e:
            report.uncounted(f"{who}: {e}")
            continue
        if sums != unsigned:
            report.uncounted(f"{who} ({primary}) got other sums")
        elif primary in agreeing:
            report.uncounted(f"{who} ({primary}): that key is counted once")
        else:
            report.ok(f"{who} ({primary}) got the same unsigned sums")
            agreeing.add(primary)
    if len(found) > rf.MAX_ENTRIES:
        report.uncounted(f"{len(found) - rf.MAX_ENTRIES} folders past the "
                         f"first {rf.MAX_ENTRIES}")
    text = f"{len(agreeing)} distinct builders agree, at least {minimum} wanted"
    if len(agreeing) >= minimum:
        report.ok(text)
    else:
        report.bad(text)


def verify(options, scratch, report):
    folder = options["dir"]
    keyring = options["--keyring"] or os.path.abspath(PINNED)
    maintainers = Keyring(keyring, os.path.join(scratch, "maintainer"),
                          "--keyring" if options["--keyring"] else "the "
                          "pinned keys file")
    exempt = {p for p in (options["--keyring"], options["--builders"]) if p}
    names = listing(folder, exempt, report)

    # The signature, before anything else is read.
    for name in LISTS:
        if name not in names:
            report.bad(f"no {name} here: nothing can be checked")
            raise Stop("unsigned")
    try:
        sums_data = rf.read(os.path.join(folder, "SHA256SUMS"), 1 << 20)
        signature = rf.read(os.path.join(folder, "SHA256SUMS.asc"), 1 << 20)
        maintainer = maintainers.verify(signature, sums_data,
                                        tempfile.mkdtemp(dir=scratch))
    except rf.Refused as e:
        report.bad(f"SHA256SUMS.asc: {e}")
        raise Stop("unsigned")
    report.ok(f"SHA256SUMS is signed by {maintainer}, a pinned key")
    try:
        listed = rf.sums(sums_data, "SHA256SUMS")
    except rf.Refused as e:
        report.bad(str(e))
        raise Stop("unreadable")

    # Each file as SHA256SUMS says; nothing it does not list.
    contents = {}
    for name, digest in listed.items():
        if name in LISTS:
            report.bad(f"SHA256SUMS lists {name}, which it cannot")
        elif name not in names:
            if options["--complete"]:
                report.bad(f"{name} is missing")
            else:
                report.note(f"{name}")
        else:
            try:
                data = rf.read(os.path.join(folder, name))
            except rf.Refused as e:
                report.bad(str(e))
                continue
            if rf.sha256(data) == digest:
                contents[name] = data
                report.ok(f"{name} matches SHA256SUMS")
            else:
                report.bad(f"{name} does not match SHA256SUMS")
    for name in names:
        if name not in listed and name not in LISTS:
            report.bad(f"{name} is not in SHA256SUMS")

    # What the build made, and each signed file a signed form of it.
    if UNSIGNED not in listed:
        report.bad(f"SHA256SUMS lists no {UNSIGNED}: what was built is not "
                   "known")
        return
    if UNSIGNED not in contents:
        if options["--attestations"] or UNSIGNED in names:
            report.bad(f"no good {UNSIGNED}: neither the signed files nor "
                       "builders can be checked")
        else:
            report.note(f"{UNSIGNED}, so no signed file is compared with "
                        "what was built")
        return
    try:
        built = rf.sums(contents[UNSIGNED], UNSIGNED)
    except rf.Refused as e:
        report.bad(str(e))
        return
    for name in built:
        if name not in listed:
            report.bad(f"{name} is in {UNSIGNED} but not in SHA256SUMS")
    signed = [n for n in listed if n in built and listed[n] != built[n]]
    for name in listed:
        if name not in built and name != UNSIGNED:
            report.bad(f"{name} is in SHA256SUMS but not in {UNSIGNED}: no "
                       "build made it")
        elif name in signed and not name.endswith(SIGNED_FORMS):
            report.bad(f"{name} differs from {UNSIGNED}, and no signature "
                       "goes into such a file")
    record_names = [n for n in built if n.endswith(".buildinfo")]
    present = [n for n in signed if n in contents and n.endswith(SIGNED_FORMS)]
    if not present:
        return
    if len(record_names) != 1 or record_names[0] not in contents:
        report.bad(f"no build record here, to check {', '.join(present)} by")
        return
    try:
        record = rf.record(contents[record_names[0]], record_names[0])
        digests = rf.rpm_digests(record, record_names[0])
    except rf.Refused as e:
        report.bad(str(e))
        return
    key_file = os.path.join(scratch, "maintainer.asc")
    maintainers.export(maintainer, key_file)
    for name in present:
        if name.endswith(".zip"):
            check_zip(name, contents[name], built[name],
                      record["Source-Date-Epoch"], scratch, report)
        else:
            check_rpm(name, contents[name], digests, key_file, scratch, report)

    if options["--attestations"]:
        builders(options, maintainers, contents[UNSIGNED], scratch, report)


def main(argv):
    report = Report()
    scratch = tempfile.mkdtemp(prefix="verify-release.")
    try:
        options = parse(argv)
        verify(options, scratch, report)
    except Usage as e:
        print(f"verify-release: {e}", file=sys.stderr)
        print("usage: verify-release.sh DIR [--keyring FILE] [--complete] "
              "[--builders FILE --attestations OUT [--min-signatures N]]",
              file=sys.stderr)
        return 2
    except Stop:
        pass
    finally:
        for home in ("maintainer/gnupg", "builders/gnupg"):
            path = os.path.join(scratch, home)
            if os.path.isdir(path):
                run(["gpgconf", "--homedir", path, "--kill", "all"])
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
