"""Checks a downloaded release, offline, against pinned keys only: run as
tools/verify-release.sh, whose --help (HELP and the options below) is the
reference of what it checks and how.
"""

import os
import re
import shutil
import signal
import sys
import tempfile

from greet import cli, exchange
from greet import files as rf
from greet import record as release_record
from greet.keys import Keyring, Unusable

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
PINNED = os.path.join(ROOT, "packaging", "release-keys.asc")
LISTS = ("SHA256SUMS", "SHA256SUMS.asc")
UNSIGNED = "unsigned.SHA256SUMS"


class Usage(Exception):
    """Wrong use found once the keys are read: exit status 2."""


class Stop(Exception):
    """A check that leaves nothing further to check, its FAILED line
    written already."""


USAGE = """
    tools/verify-release.sh DIR [--keyring FILE] [--complete]
        [--builders FILE --attestations OUT [--min-signatures N]]
        [--keep COPY]"""
HELP = """\
Checks the downloaded release in the folder DIR, offline, against pinned
keys only. The folder is hostile: any name, file type or content, and it
may change while it is checked. So it is listed without following
anything (only regular files with plain names), and each file is read
once, within the size its kind may have, into a private copy, which alone
is checked.

SHA256SUMS.asc must be a good signature of SHA256SUMS by a key of the
maintainer keyring (packaging/release-keys.asc, the pinned keys, or
--keyring FILE), judged by Sequoia's sqv, by a key neither revoked nor
expired now; only then is any other file read. Each file here must match
SHA256SUMS; one it lists that is not here is said to be so.

Every file SHA256SUMS lists must be in unsigned.SHA256SUMS, what the build
made, as it is or as a signed form of it: the .rpm by rpm's own digests,
which signing leaves alone, and rpm -K with the maintainer's key; the zip
with the same entries, each greet.exe its unsigned bytes once its
signature is taken off. A build record that is here but cannot be read
fails, whatever needs it.

One line a check (ok:, FAILED:, not here:, not counted:), each name
escaped."""
EPILOG = """\
exit status:
  0    every check holds and the verdict is written out
  1    a check fails, or standard output cannot be written (full, closed,
       a broken pipe)
  2    wrong use
  128 + the signal's number
       SIGINT, SIGTERM or SIGHUP stopped it
What it made is removed whatever ends it."""


def parser():
    top = cli.Parser(prog="verify-release", usage=USAGE, description=HELP,
                     epilog=EPILOG)
    top.add_argument("dirs", nargs="*", metavar="DIR",
                     help="the downloaded release")
    top.add_argument("--keyring", metavar="FILE",
                     help="the maintainer's keys, instead of the pinned "
                     "ones; not a file of DIR: a key that comes with the "
                     "download vouches for nothing")
    top.add_argument("--complete", action="store_true",
                     help="each file SHA256SUMS lists must be here")
    top.add_argument("--builders", metavar="FILE",
                     help="the keys of builders who rebuild releases (the "
                     "maintainer's are not counted); not a file of DIR")
    top.add_argument("--attestations", metavar="OUT",
                     help="with --builders: the folder of builders' "
                     "attestations, OUT/NAME/unsigned.SHA256SUMS and .asc "
                     "as tools/attest.sh writes them; the builders who "
                     "signed exactly these unsigned sums are counted, each "
                     "key once. Every folder in OUT is judged, each within "
                     "bounded work: one whose signature names no builder's "
                     "key as its issuer is refused from its packets, and "
                     "sqv judges at most 256 that differ")
    top.add_argument("--min-signatures", metavar="N",
                     help="with --builders: at least N builders (default 1) "
                     "must agree")
    top.add_argument("--keep", metavar="COPY",
                     help="the new folder COPY, not in DIR, gets the copy of "
                     "the files that were checked (tools/rebuild.sh builds "
                     "from it): made beside it and renamed to COPY only once "
                     "every check holds and its line is written, so that no "
                     "failed, stopped or crashed run leaves a COPY")
    return top


class Report:
    """The verdict, each line written out as it is found. A line that
    cannot be written (SHOWN_ALL false) fails the run: a verdict nobody
    can read vouches for nothing."""

    def __init__(self):
        self.failed = False
        self.shown_all = True

    def line(self, text):
        self.shown_all = cli.say(text, sys.stdout) and self.shown_all

    def ok(self, text):
        self.line(f"ok:        {text}")

    def note(self, text):
        self.line(f"not here:  {text}")

    def uncounted(self, text):
        self.line(f"not counted: {text}")

    def bad(self, text):
        self.line(f"FAILED:    {text}")
        self.failed = True


def parse(argv):
    """The options, checked: wrong use exits 2, saying why."""
    top = parser()
    options = top.parse_args(argv)
    wrong = top.error
    if not options.dirs:
        wrong("no folder named")
    if len(options.dirs) > 1:
        wrong(f"one folder is checked, not both {rf.quoted(options.dirs[0])} "
              f"and {rf.quoted(options.dirs[1])}")
    if not options.dirs[0]:
        wrong("an empty name where the folder goes")
    minimum = options.min_signatures
    if minimum is not None and not re.fullmatch(r"[1-9][0-9]{0,5}", minimum):
        wrong(f"--min-signatures {rf.shown(minimum)} is no plain number of "
              "builders (1, 2, ...)")
    if (options.builders is None) != (options.attestations is None):
        wrong("--builders and --attestations go together")
    if minimum is not None and options.builders is None:
        wrong("--min-signatures counts builders: it needs --builders and "
              "--attestations")
    options.min_signatures = int(minimum or 1)
    # Paths are the caller's, from where the caller is.
    options.dir = os.path.abspath(options.dirs[0])
    for key in ("keyring", "builders", "attestations", "keep"):
        if getattr(options, key) is not None:
            setattr(options, key, os.path.abspath(getattr(options, key)))
    if not os.path.isdir(options.dir):
        wrong(f"{rf.quoted(options.dir)} is no folder")
    # Whoever made the download may have put keys in it.
    folder = os.path.realpath(options.dir)
    for key in ("keyring", "builders"):
        path = getattr(options, key)
        if path and os.path.commonpath([os.path.realpath(path),
                                        folder]) == folder:
            wrong(f"--{key} {rf.quoted(path)} is in the folder being checked: "
                  "a key that comes with the download vouches for nothing")
    keep = options.keep
    if keep and (os.path.lexists(keep) or
                 not os.path.isdir(os.path.dirname(keep))):
        wrong(f"--keep {rf.quoted(keep)} exists already, or its folder does "
              "not")
    # The copy is no file of the download, which is left as it is.
    where = keep and os.path.join(os.path.realpath(os.path.dirname(keep)),
                                  os.path.basename(keep))
    if where and os.path.commonpath([where, folder]) == folder:
        wrong(f"--keep {rf.quoted(keep)} is in the folder being checked, "
              "which is read, never written")
    if options.attestations and not os.path.isdir(options.attestations):
        wrong(f"--attestations {rf.quoted(options.attestations)} is no "
              "folder")
    return options


def listing(download, report):
    """The folder's files, none followed: each a regular file with a plain
    name, or the whole folder is refused."""
    for refusal in download.refused:
        report.bad(refusal)
    if download.refused:
        raise Stop()
    return download.names


def check_zip(name, data, unsigned_sum, epoch, executable, scratch, report):
    """The zip less its executable's signature (EXECUTABLE, as its record
    names it) is the unsigned zip."""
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
    repack = os.path.join(ROOT, "lib", "shell", "repack-exes.sh")
    result = rf.run([repack, copy, bare, executable, "osslsigncode",
                     "remove-signature", "-in"],
                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, TMPDIR=work))
    if result.returncode != 0:
        report.bad(f"{name}: its executables' signatures do not come off: "
                   f"{rf.reason(result.stderr)}")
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
    imported = rf.run(["rpm", *db, "--import", key_file])
    checked = rf.run(["rpm", *db, "-K", copy])
    queried = rf.run(["rpm", *db, "-qp", "--nosignature", "--qf",
                      "%{SHA256HEADER} %{PAYLOADDIGEST}", copy])
    verdict = checked.stdout.strip()
    if imported.returncode != 0:
        report.bad(f"{name}: rpm takes no maintainer key: "
                   f"{rf.reason(imported.stderr)}")
    elif checked.returncode != 0 or not verdict.endswith(
            ": digests signatures OK"):
        report.bad(f"{name}: rpm -K with the maintainer's key: "
                   f"{rf.reason(verdict or checked.stderr)}")
    elif name not in digests:
        report.bad(f"{name}: the build record keeps no digests of it")
    elif queried.stdout.strip() != digests[name]:
        report.bad(f"{name}: its header and payload are not the unsigned "
                   ".rpm's, by the build record's digests")
    else:
        report.ok(f"{name}: the unsigned .rpm's header and payload, signed "
                  "by the maintainer (rpm -K)")


def keyrings(options, scratch, opened):
    """The maintainer's keys and, with --builders, the builders', read
    before anything in the folder: a keys file that cannot be used, or
    fewer builder keys than --min-signatures wants, is wrong use."""
    pinned = options.keyring is None
    maintainers = Keyring(os.path.abspath(PINNED) if pinned
                          else options.keyring,
                          os.path.join(scratch, "maintainer"),
                          "the pinned keys file" if pinned else "--keyring")
    opened.append(maintainers)
    if options.builders is None:
        return maintainers, None
    builder_keys = Keyring(options.builders,
                           os.path.join(scratch, "builders"), "--builders")
    opened.append(builder_keys)
    counted = [p for p in builder_keys.primaries
               if p not in maintainers.primaries]
    if options.min_signatures > len(counted):
        raise Usage(f"--min-signatures {options.min_signatures}: "
                    f"--builders holds {len(counted)} builder keys (the "
                    "maintainer's not counted)")
    return maintainers, builder_keys


def builders(options, keys, maintainers, unsigned, scratch, report,
             most=256):
    """Counts the builders who signed exactly these unsigned sums. Each
    folder is judged by bounded copies of its files, removed once judged.
    A signature naming no builder's key is refused from its packets; sqv
    judges the first MOST that differ (milliseconds each), and the rest are
    named as unjudged."""
    minimum = options.min_signatures
    agreeing = set()
    judged = unjudged = 0
    verdicts = {}
    out = os.open(options.attestations, os.O_RDONLY | os.O_DIRECTORY)
    try:
        with os.scandir(out) as entries:
            found = sorted(entry.name for entry in entries)
        for name in found:
            who = f"builder {rf.shown(name)}"
            if not rf.plain(name):
                report.uncounted(f"{who}: not a folder of attest.sh's")
                continue
            try:
                sums, signature = attestation(out, name)
                packets = keys.issued(signature,
                                      leave_out=maintainers.primaries)
            except rf.Refused as e:
                report.uncounted(f"{who}: {e}")
                continue
            # The same bytes get the same verdict: a copy costs no sqv.
            same = (rf.sha256(sums), rf.sha256(signature))
            if same not in verdicts:
                if judged >= most:
                    report.uncounted(f"{who}: not judged: sqv judged {most} "
                                     "folders signed by builders' keys "
                                     "already")
                    unjudged += 1
                    continue
                judged += 1
                work = tempfile.mkdtemp(dir=scratch)
                try:
                    verdicts[same] = keys.judge(
                        packets, sums, work, leave_out=maintainers.primaries)
                except rf.Refused as e:
                    verdicts[same] = e
                finally:
                    shutil.rmtree(work)
            primary = verdicts[same]
            if isinstance(primary, rf.Refused):
                report.uncounted(f"{who}: {primary}")
                continue
            if sums != unsigned:
                report.uncounted(f"{who} ({primary}) got other sums")
            elif primary in agreeing:
                report.uncounted(f"{who} ({primary}): that key is counted "
                                 "once")
            else:
                report.ok(f"{who} ({primary}) got the same unsigned sums")
                agreeing.add(primary)
    finally:
        os.close(out)
    if unjudged:
        report.uncounted(f"{unjudged} folders left unjudged: at most {most} "
                         "signed by builders' keys are judged")
    text = (f"{len(agreeing)} distinct builders agree, at least {minimum} "
            "wanted")
    if len(agreeing) >= minimum:
        report.ok(text)
    else:
        report.bad(text)


def attestation(out, name):
    """OUT/NAME's sums and their signature, a folder opened without
    following a link, each file read once within its bounds."""
    try:
        folder = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                         dir_fd=out)
    except OSError:
        raise rf.Refused("not a folder of attest.sh's")
    try:
        sums = rf.read(UNSIGNED, dir_fd=folder)
        signature = rf.read(UNSIGNED + ".asc", dir_fd=folder)
    finally:
        os.close(folder)
    return sums, signature


def signed_forms(listed, built, contents, maintainer, maintainers, scratch,
                 report):
    """Every file SHA256SUMS lists is one the build made (BUILT, the
    unsigned sums), as it is or signed as its record says; one that its
    record says rpm signs is signed, changed or not."""
    for name in built:
        if name not in listed:
            report.bad(f"{name} is in {UNSIGNED} but not in SHA256SUMS")
    for name in listed:
        if name not in built and name != UNSIGNED:
            report.bad(f"{name} is in SHA256SUMS but not in {UNSIGNED}: no "
                       "build made it")
    changed = [n for n in listed
               if n in built and n in contents and listed[n] != built[n]]
    # How each is signed, by the build record, which signing leaves alone.
    # One that is here but cannot be read fails even where nothing needs
    # it: it says how the rpm is signed, which an unsigned one may hide.
    record_name = None
    try:
        located = release_record.locate(built, UNSIGNED)
        if located not in contents:
            raise rf.Refused(f"{located} is not here")
        record_name = located
        header, files = release_record.parse(contents[record_name],
                                             record_name)
        digests = release_record.rpm_digests(header, record_name)
    except rf.Refused as e:
        if changed:
            report.bad(f"no build record here, to check {', '.join(changed)} "
                       f"by: {e}")
        elif record_name:
            report.bad(str(e))
        return
    records = {f["File"]: f for f in files}
    # Here and signed: changed by signing, or an .rpm, signed in place.
    signed = [n for n in listed if n in built and n in contents and (
        listed[n] != built[n] or records.get(n, {}).get("Signing") == "rpm")]
    if not signed:
        return
    key_file = os.path.join(scratch, "maintainer.asc")
    maintainers.export(maintainer, key_file)
    for name in signed:
        record = records.get(name, {})
        how = record.get("Signing", "none")
        if how == "authenticode" and rf.plain(record.get("Executable", "")):
            check_zip(name, contents[name], built[name],
                      header["Source-Date-Epoch"], record["Executable"],
                      scratch, report)
        elif how == "rpm":
            check_rpm(name, contents[name], digests, key_file, scratch, report)
        else:
            report.bad(f"{name} differs from {UNSIGNED}, and no signature "
                       "goes into such a file, by its record")


def verify(options, scratch, folders, report, opened):
    maintainers, builder_keys = keyrings(options, scratch, opened)
    keep = options.keep
    if keep:
        # Beside COPY, on its file system, so that it is renamed there, whole,
        # once all holds; a run that fails or is stopped leaves no COPY.
        beside = cli.private_folder(folders, prefix=".verify-release.",
                                dir=os.path.dirname(keep))
        copy = os.path.join(beside, "copy")
    else:
        copy = os.path.join(scratch, "download")
    download = rf.Download(options.dir, copy, keep)
    try:
        check(options, download, maintainers, builder_keys, scratch, report)
    finally:
        download.close()
    if not keep or report.failed or not report.shown_all:
        return
    # Every check held: no signal comes between COPY made and a status
    # that says so.
    cli.ignore_signals()
    # Never over what was put there meanwhile.
    try:
        exchange.rename(copy, keep, exchange.RENAME_NOREPLACE)
    except FileExistsError:
        report.bad(f"--keep {rf.quoted(keep)} appeared while the release "
                   "was checked: the copy is not kept")


def check(options, download, maintainers, builder_keys, scratch, report):
    """The verifier's core, on DOWNLOAD, the folder being copied: its
    listing, SHA256SUMS's signature before any other file is read, each
    file against SHA256SUMS, then the signed files' unsigned forms and,
    with BUILDER_KEYS, the builders who vouch for them. Each finding is a
    line of REPORT; Stop ends it where nothing further can be checked."""
    names = listing(download, report)

    # The signature, before anything else is read.
    for name in LISTS:
        if name not in names:
            report.bad(f"no {name} here: nothing can be checked")
            raise Stop()
    try:
        sums_data = download.take("SHA256SUMS")
        signature = download.take("SHA256SUMS.asc")
    except rf.Refused as e:
        report.bad(str(e))
        raise Stop()
    try:
        maintainer = maintainers.verify(signature, sums_data,
                                        tempfile.mkdtemp(dir=scratch))
    except rf.Refused as e:
        report.bad(f"SHA256SUMS.asc: {e}")
        raise Stop()
    whose = "a pinned key" if options.keyring is None else \
        f"a key of {rf.quoted(options.keyring)}"
    report.ok(f"SHA256SUMS is signed by {maintainer}, {whose}")
    try:
        listed = rf.sums(sums_data, "SHA256SUMS")
    except rf.Refused as e:
        report.bad(str(e))
        raise Stop()

    # Each file as SHA256SUMS says; nothing it does not list.
    contents = {}
    for name, digest in listed.items():
        if name in LISTS:
            report.bad(f"SHA256SUMS lists {name}, which it cannot")
        elif name not in names:
            if options.complete:
                report.bad(f"{name} is missing")
            else:
                report.note(f"{name}")
        else:
            try:
                data = download.take(name)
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

    # What the build made: the signed files' unsigned forms, and what
    # builders vouch for.
    if UNSIGNED not in listed:
        report.bad(f"SHA256SUMS lists no {UNSIGNED}: what was built is not "
                   "known")
        return
    if UNSIGNED not in contents:
        if options.attestations or UNSIGNED in names:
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
    signed_forms(listed, built, contents, maintainer, maintainers, scratch,
                 report)
    if builder_keys:
        builders(options, builder_keys, maintainers, contents[UNSIGNED],
                 scratch, report)


def main(argv):
    options = parse(argv)
    report = Report()
    folders, opened = [], []
    status = None
    try:
        try:
            scratch = cli.private_folder(folders, prefix="verify-release.")
            verify(options, scratch, folders, report, opened)
        except (Usage, Unusable) as e:
            cli.say(f"verify-release: {e}\n{parser().format_usage().strip()}",
                   sys.stderr)
            status = 2
        except Stop:
            pass
        except OSError as e:
            # A full disk, say, where the copies are written.
            report.bad(rf.failure(e, "a file of the scratch folder"))
        except (ValueError, LookupError) as e:
            # Whatever a check did not foresee is no pass.
            report.bad("stopped by what no check foresaw, so nothing is "
                       f"vouched for: {rf.shown(f'{type(e).__name__}: {e}')}")
    except (cli.Stopped, KeyboardInterrupt) as e:
        cli.ignore_signals()
        signum = getattr(e, "signum", signal.SIGINT)
        cli.say(f"verify-release: stopped by {signal.Signals(signum).name}: "
               "nothing checked is kept", sys.stderr)
        status = 128 + signum
    finally:
        # No second signal cuts the clean-up short.
        cli.ignore_signals()
        for keys in opened:
            keys.close()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    if status is None:
        status = 1 if report.failed else 0
    return cli.finish(status, "verify-release", report.shown_all)


if __name__ == "__main__":
    cli.run(main)
