"""Writes a release's build record, in the manner of Debian's .buildinfo:
what it was made from, where (the architecture and Debian release), with
what (every installed package the toolchain's packages need, with its
version) and what it made (each file with its size and SHA-256, the
digests rpm keeps of each .rpm it signs, and the builds' records). On the
same toolchain it gives the same bytes. --help says how to call it.
"""

import argparse
import hashlib
import os
import platform
import subprocess
import sys

from greet import cli
from greet import files as rf
from greet import record as release_record
from greet import toolchain
from greet.toolchain import Toolchain

USAGE = """%(prog)s DIST FILES VERSION SOURCE_DATE_EPOCH [--left-out PRESET...]
           --toolchain PACKAGE...
       %(prog)s --compare FILE
       %(prog)s --stale PACKAGE..."""
EPILOG = """\
DIST must hold the files that FILES, the builds' records gathered, names,
and no other; the record is written there.

--compare FILE prints each of the build record FILE's packages whose
version here differs, 'name here recorded' a line ('-' where it is not
installed), for a rebuild to warn of.

--stale PACKAGE... prints each installed package that the PACKAGEs need at
a version the archive no longer has, which a rebuild could not install, as
'name=version' of the archive's version, for apt-get install, and names
each on standard error with the version installed; one the archive has at
no version it names there too, and fails (exit status 1); when it cannot
tell what the archive has (apt, or no os-release), it says so and exits 3.
"""


def parser():
    top = cli.Parser(prog="buildinfo.py", usage=USAGE,
                     description=__doc__.split("--help")[0].rstrip(),
                     epilog=EPILOG)
    top.add_argument("operands", nargs="*", metavar="DIST FILES VERSION "
                     "SOURCE_DATE_EPOCH", help=argparse.SUPPRESS)
    top.add_argument("--left-out", nargs="+", metavar="PRESET", default=[],
                     help="the presets the release was made without")
    top.add_argument("--toolchain", nargs="+", metavar="PACKAGE",
                     help="the packages the release is built with")
    top.add_argument("--compare", metavar="FILE",
                     help="the packages of the build record FILE whose "
                     "version here differs")
    top.add_argument("--stale", nargs="*", metavar="PACKAGE",
                     help="the packages a rebuild could not install")
    return top


def rpm_digests(path):
    """What rpm keeps of an .rpm's header and payload, and checks."""
    return subprocess.run(
        ["rpm", "--dbpath", "/nonexistent", "-qp", "--nosignature", "--qf",
         "%{SHA256HEADER} %{PAYLOADDIGEST}", path],
        check=True, capture_output=True, text=True).stdout.strip()


def compare(path):
    """The record's packages that differ here: (name, here, recorded)."""
    here = Toolchain().version
    recorded = release_record.build_depends(release_record.read(path)[0],
                                            os.path.basename(path))
    return [(name, here.get(name, "-"), version)
            for name, version in sorted(recorded.items())
            if here.get(name) != version]


def stale(packages):
    """Says what --stale says; its exit status."""
    try:
        found = Toolchain().stale(packages)
    except (toolchain.AptError, OSError) as e:
        print(f"buildinfo: cannot tell what is installed and what the "
              f"archive has: {e}", file=sys.stderr)
        return 3
    # tools/release.sh takes these lines by their "buildinfo: ".
    unlisted = False
    for label, version, candidate in found:
        if candidate:
            print(f"{label}={candidate}")
            print(f"buildinfo: {label} is {version} here, which Debian's "
                  f"archive has not; the archive's is {candidate}",
                  file=sys.stderr)
        else:
            print(f"buildinfo: {label} is {version} here, and Debian's "
                  f"archive has no {label}", file=sys.stderr)
            unlisted = True
    return 1 if unlisted else 0


def write(dist, plan, version, epoch, left_out, toolchain):
    files = release_record.read(plan)[1]
    (own,) = release_record.select(files, ["Kind=record"])
    (source,) = release_record.select(files, ["Kind=source"])
    made = [f["File"] for f in files if f is not own]
    present = set(os.listdir(dist))
    if present != set(made):
        sys.exit(f"buildinfo.py: {dist} holds {sorted(present - set(made))} "
                 f"beyond the records and lacks {sorted(set(made) - present)}")
    packages = Toolchain()
    depends = sorted(f"{label} (= {packages.version[label]})"
                     for label in packages.needed(toolchain))
    release = platform.freedesktop_os_release()
    with open("/etc/debian_version") as f:
        debian_version = f.read().strip()
    lines = [
        "Format: 1.0",
        "Source: greet",
        f"Version: {version}",
        f"Source-Archive: {source['File']}",
        f"Source-Date-Epoch: {epoch}",
        f"Build-Architecture: {packages.native}",
        f"Build-Origin: {release.get('NAME', 'unknown')}",
        f"Build-Release: {release.get('PRETTY_NAME', 'unknown')}, "
        f"{debian_version}",
    ]
    if left_out:
        lines.append("Left-Out: " + " ".join(left_out))
    lines.append("Installed-Build-Depends:")
    lines += [f" {d}," for d in depends[:-1]] + [f" {depends[-1]}"]
    lines.append("Checksums-Sha256:")
    for name in sorted(made, key=os.fsencode):
        with open(os.path.join(dist, name), "rb") as f:
            data = f.read()
        lines.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}")
    # What signing an .rpm leaves alone, to check a signed one against.
    rpms = [f["File"] for f in release_record.select(files, ["Signing=rpm"])]
    if rpms:
        lines.append("Rpm-Digests:")
        lines += [f" {rpm_digests(os.path.join(dist, n))} {n}" for n in rpms]
    with open(os.path.join(dist, own["File"]), "w") as f:
        f.write("\n".join(lines) + "\n\n" + release_record.text(files))


def main(argv):
    top = parser()
    args = top.parse_args(argv)
    modes = [m for m in ("compare", "stale") if getattr(args, m) is not None]
    if modes and (len(modes) > 1 or args.operands or args.left_out or
                  args.toolchain):
        top.error(f"--{modes[0]} goes alone")
    if args.compare is not None:
        try:
            differing = compare(args.compare)
        except rf.Refused as e:
            sys.exit(f"buildinfo.py: {e}")
        except OSError as e:
            sys.exit(f"buildinfo.py: {rf.failure(e)}")
        # Checked against Debian's syntax, and escaped all the same.
        return cli.lines([" ".join(rf.quoted(name) for name in names)
                          for names in differing], "buildinfo.py")
    if args.stale is not None:
        for name in args.stale:
            if not name:
                top.error(f"{rf.shown(name)} is no package name")
        return stale(args.stale)
    if len(args.operands) != 4 or not args.toolchain:
        top.error("DIST, FILES, VERSION, SOURCE_DATE_EPOCH and --toolchain "
                  "PACKAGE... are needed")
    write(*args.operands, args.left_out, args.toolchain)
    return 0


if __name__ == "__main__":
    cli.run(main)
