#!/usr/bin/python3
"""Writes a release's build record, in the manner of Debian's .buildinfo:

    lib/greet/buildinfo.py DIST FILES VERSION SOURCE_DATE_EPOCH
        [--left-out PRESET...] --toolchain PACKAGE...

what it was made from (the source archive, SOURCE_DATE_EPOCH), where (the
architecture and the exact Debian release), with what (every installed
package that the toolchain's packages need, with its version) and what it
made: every file that FILES, the builds' records gathered, names, with its
size and SHA-256, the digests of the header and payload of each one rpm
signs, which signing leaves alone, and after all that the records
themselves, one paragraph a file. DIST must hold those files and no other.
On the same toolchain it gives the same bytes. With --compare FILE it prints each of FILE's
packages whose version here differs, one 'name here recorded' a line
('-' where it is not installed), for a rebuild to warn of. With --stale
PACKAGE... it prints each installed package that the PACKAGEs need at a
version the archive no longer has, which a rebuild could not install, as
'name=version' of the archive's version, for apt-get install, and names
each on standard error with the version installed; one the archive has
at no version it names there too, and fails; when it cannot tell what the
archive has (apt, or no os-release), it says so and exits 3.
--help prints this; wrong use is exit status 2.
"""

import hashlib
import os
import subprocess
import sys

from greet import debian as debian_packages
from greet import record as release_record


def os_release():
    fields = {}
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    return fields


def read(path):
    """The packages of a build record: {'name[:arch]': 'version'}, each
    checked, as a downloaded record may hold anything."""
    return release_record.build_depends(release_record.read(path)[0],
                                        os.path.basename(path))


def rpm_digests(path):
    """What rpm keeps of an .rpm's header and payload, and checks."""
    return subprocess.run(
        ["rpm", "--dbpath", "/nonexistent", "-qp", "--nosignature", "--qf",
         "%{SHA256HEADER} %{PAYLOADDIGEST}", path],
        check=True, capture_output=True, text=True).stdout.strip()


def compare(path):
    """The record's packages that differ here: (name, here, recorded)."""
    installed = debian_packages.Installed()
    here = {installed.label(key): installed.version(key)
            for key in installed.packages}
    return [(name, here.get(name, "-"), version)
            for name, version in sorted(read(path).items())
            if here.get(name) != version]


def wrong(why):
    """Wrong use: WHY and the usage on standard error, exit status 2."""
    usage = __doc__.split("\n\n")[1].rstrip()
    release_record.rf.wrong_use("buildinfo", why, f"usage:\n{usage}\n"
                                "    lib/greet/buildinfo.py --compare FILE\n"
                                "    lib/greet/buildinfo.py --stale PACKAGE...")


def main(argv):
    rf = release_record.rf
    if "--help" in argv:
        print(__doc__.strip())
        sys.exit(rf.finish(0, "buildinfo"))
    if "--compare" in argv:
        operands = [arg for arg in argv if arg != "--compare"]
        for arg in operands:
            if arg.startswith("-"):
                wrong(f"no option {rf.shown(arg)}")
        if len(operands) != 1:
            wrong("--compare takes one build record, FILE")
        try:
            differing = compare(operands[0])
        except rf.Refused as e:
            sys.exit(f"buildinfo: {e}")
        except OSError as e:
            sys.exit(f"buildinfo: {rf.failure(e)}")
        # Each checked against Debian's syntax already; escaped all the
        # same, as what a download holds never reaches a terminal raw.
        shown = all(rf.say(" ".join(rf.quoted(name) for name in names),
                           sys.stdout) for names in differing)
        sys.exit(rf.finish(0, "buildinfo", shown))
    if "--stale" in argv:
        packages = [arg for arg in argv if arg != "--stale"]
        for arg in packages:
            if arg.startswith("-") or not arg:
                wrong(f"{rf.shown(arg)} is no package name")
        try:
            installed = debian_packages.Installed()
            stale = installed.not_in_archive(installed.closure(packages))
        except (debian_packages.apt_pkg.Error, OSError) as e:
            print(f"buildinfo: cannot tell what is installed and what the "
                  f"archive has: {e}", file=sys.stderr)
            sys.exit(3)
        unlisted = False
        for label, version, candidate in stale:
            if candidate:
                print(f"{label}={candidate}")
                print(f"buildinfo: {label} is {version} here, which Debian's "
                      f"archive has not; the archive's is {candidate}",
                      file=sys.stderr)
            else:
                print(f"buildinfo: {label} is {version} here, and Debian's "
                      f"archive has no {label}", file=sys.stderr)
                unlisted = True
        sys.exit(1 if unlisted else 0)
    # The options' lists run to the next option or the end, so the four
    # operands come first.
    for arg in argv[:4]:
        if arg.startswith("-"):
            wrong(f"{rf.shown(arg)} where DIST, FILES, VERSION and "
                  "SOURCE_DATE_EPOCH go, before any option")
    if len(argv) < 6 or "--toolchain" not in argv:
        wrong("DIST, FILES, VERSION, SOURCE_DATE_EPOCH and --toolchain "
              "PACKAGE... are needed")
    dist, plan, version, epoch = argv[:4]
    options = {"--left-out": [], "--toolchain": []}
    current = None
    for arg in argv[4:]:
        if arg in options:
            current = options[arg]
        elif arg.startswith("-"):
            wrong(f"no option {rf.shown(arg)}")
        elif current is None:
            wrong(f"{rf.shown(arg)}: one operand too many")
        else:
            current.append(arg)

    files = release_record.read(plan)[1]
    (own,) = release_record.select(files, ["Kind=record"])
    (source,) = release_record.select(files, ["Kind=source"])
    made = [f["File"] for f in files if f is not own]
    present = set(os.listdir(dist))
    if present != set(made):
        sys.exit(f"buildinfo: {dist} holds {sorted(present - set(made))} "
                 f"beyond the records and lacks {sorted(set(made) - present)}")

    installed = debian_packages.Installed()
    depends = sorted(
        f"{installed.label(key)} (= {installed.version(key)})"
        for key in installed.closure(options["--toolchain"]))
    release = os_release()
    with open("/etc/debian_version") as f:
        debian_version = f.read().strip()

    lines = [
        "Format: 1.0",
        "Source: greet",
        f"Version: {version}",
        f"Source-Archive: {source['File']}",
        f"Source-Date-Epoch: {epoch}",
        f"Build-Architecture: {installed.native}",
        f"Build-Origin: {release.get('NAME', 'unknown')}",
        f"Build-Release: {release.get('PRETTY_NAME', 'unknown')}, "
        f"{debian_version}",
    ]
    if options["--left-out"]:
        lines.append("Left-Out: " + " ".join(options["--left-out"]))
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


if __name__ == "__main__":
    release_record.rf.open_streams()
    main(sys.argv[1:])
