#!/usr/bin/python3
"""The one reader of a release's record: what each file of the release is.
Each build's configure step writes its records (cmake/Packaging.cmake, into
build/<preset>/release-files), one deb822 paragraph a file: File, Kind
(deb, rpm, tarball, zip, source, sbom, record), Architecture (Debian's),
and, for a package, its Generator (CPack's), System (linux, windows,
wasi), Libc, Linkage, Libc-Package and Compiler (the Debian packages of the
C library and the compiler), where they are linked in Cxx-Library-Package
and Runtime-Package (those of a C++ library and of a run-time library other
than GCC's), Executable (in the build folder), and Signing (none, rpm,
authenticode). tools/release.sh gathers them, and the build record
(greet-VERSION.buildinfo) holds them after its own first paragraph. A
downloaded record is hostile: every field is checked before it is used,
and the file is read as deb822 is, strictly: its lines end at line feeds
alone, each a field ('Name: value'), a continuation (' more') or a blank
line between paragraphs, with no other control character, and no field
twice in a paragraph.

    release_record.py gather OUT RECORD...   the builds' records, as one
    release_record.py files RECORD [FIELD[=VALUE]...]
                                             the files whose records have
                                             FIELD (equal to VALUE), a line each
    release_record.py list RECORD FIELD...   each file's FIELDs, then its name
    release_record.py get RECORD FILE FIELD...
                                             FIELDs of one file, on a line
    release_record.py field RECORD NAME      a field of the build record's own
    release_record.py locate DIST            the build record in DIST
    release_record.py debian RECORD          the Debian codename and
                                             architecture it was made on
    release_record.py packages RECORD        its Installed-Build-Depends,
                                             'name[:arch] version' a line
    release_record.py unlike RECORD OTHER [PACKAGE...]
                                             where two build records differ,
                                             when only in PACKAGEs: each
                                             'name[:arch] version other' a
                                             line, '-' where one has none

RECORD may be a release folder, for the build record in it. Each fails,
naming the file and why, with exit status 1.
"""

import os
import re
import sys

from greet import files as rf

# A field's value: one word, as Debian's names and versions are.
WORD = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+:~_-]*")
NEEDED = ("File", "Kind", "Architecture", "Signing")
# Debian's syntax of a package's name, an architecture and a version
# (deb-version(7): no colon but the epoch's, no hyphen at the end), as the
# build record's Installed-Build-Depends has them: 'name[:arch] (= version)'.
PACKAGE = re.compile(r"[a-z0-9][a-z0-9.+-]+")
ARCHITECTURE = re.compile(r"[a-z0-9][a-z0-9-]*")
VERSION = re.compile(r"(?:[0-9]+:)?[0-9][A-Za-z0-9.+~-]*(?<!-)")
DEPENDS = re.compile(r"([^ :]+)(?::([^ ]+))? \(= ([^ )]+)\)")
# The build record is the one file whose name says so.
RECORD_SUFFIX = ".buildinfo"
# The most of a hostile record's name or value that a message shows.
SHOWN = 100
FIELD = re.compile(r"([A-Za-z][A-Za-z0-9-]*):(.*)")


def lines(data, what):
    """DATA's lines, split at line feeds alone, as every deb822 reader
    splits them (not also at a VT, FF or U+2028, as str.splitlines does),
    each checked: a field, a continuation or a blank line, no control
    character, no field twice in a paragraph. Its paragraphs' field names,
    to hold deb822's reading to."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise rf.Refused(f"{what}: not UTF-8 text: {e.reason} at byte "
                         f"{e.start}")
    split = text.split("\n")
    names, seen = [], None
    for number, line in enumerate(split, 1):
        odd = next((c for c in line if not c.isprintable()), None)
        if odd is not None:
            raise rf.Refused(f"{what}, line {number}: holds U+{ord(odd):04X}, "
                             "no printable character, as no record does")
        field = FIELD.fullmatch(line)
        if not line:
            seen = None
        elif line.startswith(" ") and line.strip() and seen is not None:
            continue
        elif not field:
            raise rf.Refused(f"{what}, line {number}: no 'Field: value', "
                             "continuation or blank line of a record")
        else:
            if seen is None:
                seen = set()
                names.append([])
            key = field[1].lower()
            if key in seen:
                raise rf.Refused(f"{what} gives {field[1]} twice in one "
                                 f"paragraph (line {number})")
            seen.add(key)
            names[-1].append(field[1])
    return split, names


def paragraphs(data, what):
    """DATA's deb822 paragraphs, each a dict."""
    from debian import deb822  # python3-debian
    split, names = lines(data, what)
    if len(names) > rf.MAX_ENTRIES:
        raise rf.Refused(f"{what}: {len(names)} paragraphs, more than a "
                         "release's")
    try:
        found = [dict(p) for p in deb822.Deb822.iter_paragraphs(
            split, use_apt_pkg=False)]
    except ValueError as e:
        raise rf.Refused(f"{what}: not a record: {rf.shown(str(e))}")
    # Read alike by both, or by neither.
    if [list(p) for p in found] != names:
        raise rf.Refused(f"{what}: not a record as deb822 reads one")
    return found


def parse(data, what):
    """The build record's own fields ({} for a build's records) and the
    files' records, in order, each checked."""
    found = paragraphs(data, what)
    header = {}
    if found and "File" not in found[0]:
        header = check_header(found.pop(0), what)
    elif what.endswith(RECORD_SUFFIX):
        # A build record (of a release, by its name) says what made it
        # first: its time, without which nothing is signed or rebuilt.
        raise rf.Refused(f"{what} has no header paragraph (Source-Archive, "
                         "Source-Date-Epoch) before its files' records")
    files = []
    seen = set()
    for fields in found:
        name = fields.get("File", "")
        if not rf.plain(name):
            raise rf.Refused(f"{what}: the file {rf.shown(name)} is no plain "
                             "name of a release")
        for key, value in fields.items():
            if not (re.fullmatch(r"[A-Z][A-Za-z-]*", key) and
                    (key == "File" or WORD.fullmatch(value))):
                raise rf.Refused(f"{what}: {name}: {rf.shown(key)}: "
                                 f"{rf.shown(value)} is no field of a record")
        for key in NEEDED:
            if key not in fields:
                raise rf.Refused(f"{what}: {name} has no {key}")
        if name in seen:
            raise rf.Refused(f"{what}: {name} has two records")
        seen.add(name)
        files.append(fields)
    return header, files


def check_header(fields, what):
    """The build record's own fields, the ones the tools use checked."""
    epoch = fields.get("Source-Date-Epoch", "")
    if not re.fullmatch(r"0|[1-9][0-9]{0,11}", epoch):
        raise rf.Refused(f"{what}: its Source-Date-Epoch is no time")
    source = fields.get("Source-Archive", "")
    if not rf.plain(source):
        raise rf.Refused(f"{what}: its Source-Archive {rf.shown(source)} is "
                         "no file name of a release")
    for preset in fields.get("Left-Out", "").split():
        if not rf.plain(preset):
            raise rf.Refused(f"{what}: its Left-Out names {rf.shown(preset)}")
    return fields


def read(path):
    """The records at PATH: a file of them, or a release folder's build
    record."""
    if os.path.isdir(path):
        path = os.path.join(path, locate(os.listdir(path), path))
    return parse(rf.read(path), os.path.basename(path))


def locate(names, where):
    """The build record among NAMES, a release's files."""
    found = [n for n in names if n.endswith(RECORD_SUFFIX) and rf.plain(n)]
    if len(found) != 1:
        raise rf.Refused(f"{rf.quoted(where)}: {len(found)} build records, "
                         "not one")
    return found[0]


def select(files, conditions):
    """The records that have each FIELD, or FIELD=VALUE."""
    chosen = []
    for fields in files:
        for condition in conditions:
            key, equals, value = condition.partition("=")
            if key not in fields or (equals and fields[key] != value):
                break
        else:
            chosen.append(fields)
    return chosen


def text(files):
    """Records as deb822 writes them: a paragraph each."""
    return "\n".join("".join(f"{k}: {v}\n" for k, v in fields.items())
                     for fields in files)


def gather(out, paths):
    """One build's packages are its own; the release's own files (no
    Generator) every build names alike, and are kept once."""
    kept = {}
    for path in paths:
        for fields in parse(rf.read(path), path)[1]:
            name = fields["File"]
            if name not in kept:
                kept[name] = fields
            elif "Generator" in fields or kept[name] != fields:
                raise rf.Refused(f"{path}: {name} is made by another build "
                                 "too")
    files = [kept[name] for name in sorted(kept, key=os.fsencode)]
    with open(out, "w") as f:
        f.write(text(files))


def rpm_digests(header, what):
    """The record's Rpm-Digests: {rpm: 'SHA256HEADER PAYLOADDIGEST'}."""
    digests = {}
    field = header.get("Rpm-Digests", "").strip()
    for line in field.split("\n") if field else []:
        parts = line.split()
        if (len(parts) != 3 or not rf.plain(parts[2]) or
                not all(re.fullmatch(r"[0-9a-f]{64}", p) for p in parts[:2])):
            raise rf.Refused(f"{what}: Rpm-Digests: {rf.shown(line)} is not "
                             "'SHA256HEADER PAYLOADDIGEST RPM'")
        digests[parts[2]] = f"{parts[0]} {parts[1]}"
    return digests


def build_depends(header, what):
    """The record's Installed-Build-Depends: {'name[:arch]': 'version'},
    each checked against Debian's syntax."""
    packages = {}
    field = header.get("Installed-Build-Depends", "")
    for item in field.split(",") if field.strip() else []:
        match = DEPENDS.fullmatch(item.strip())
        if not (match and PACKAGE.fullmatch(match[1]) and
                (match[2] is None or ARCHITECTURE.fullmatch(match[2])) and
                VERSION.fullmatch(match[3])):
            raise rf.Refused(f"{what}: Installed-Build-Depends: "
                             f"{rf.shown(item.strip())} is no 'name[:arch] "
                             "(= version)' of Debian's")
        label = match[1] + (f":{match[2]}" if match[2] else "")
        if label in packages:
            raise rf.Refused(f"{what}: Installed-Build-Depends names {label} "
                             "twice")
        packages[label] = match[3]
    return packages


def debian(header, what):
    """The Debian codename and architecture the record was made on: its
    Build-Release names the one as 'Debian GNU/Linux 12 (bookworm), 12.10'
    does, its Build-Architecture the other."""
    release = header.get("Build-Release", "")
    named = re.fullmatch(r"[^()]*\(([^()]*)\)[^()]*", release)
    if not (named and re.fullmatch(r"[a-z]+", named[1])):
        raise rf.Refused(f"{what}: its Build-Release {rf.shown(release)} "
                         "names no Debian codename")
    architecture = header.get("Build-Architecture", "")
    if not ARCHITECTURE.fullmatch(architecture):
        raise rf.Refused(f"{what}: its Build-Architecture "
                         f"{rf.shown(architecture)} is no Debian architecture")
    return named[1], architecture


def cut(text):
    """TEXT of a hostile record as a message may show it: escaped, and cut
    short, so that a crafted value of a megabyte is not printed whole."""
    shown = rf.shown(text)
    return shown if len(shown) <= SHOWN else shown[:SHOWN] + "..."


def files_differ(files_a, files_b):
    """The first difference of two lists of files' records, in order, or
    None: the file one has where the other has another or none, or the
    first field (by name) of a file that differs, with both values."""
    def value(fields, key):
        return cut(fields[key]) if key in fields else "-"

    for at in range(max(len(files_a), len(files_b))):
        a = files_a[at] if at < len(files_a) else {}
        b = files_b[at] if at < len(files_b) else {}
        if a.get("File") != b.get("File"):
            return (f"record {at + 1} is of {value(a, 'File')} and of "
                    f"{value(b, 'File')}")
        for field in sorted(set(a) | set(b)):
            if a.get(field) != b.get(field):
                return (f"{cut(a['File'])}: {cut(field)}: "
                        f"{value(a, field)} and {value(b, field)}")
    return None


def unlike(first, second, free):
    """Where the build records FIRST and SECOND ((path, (header, files)))
    differ, when only in Installed-Build-Depends of the packages FREE:
    [(label, first's version, second's)], '-' where one has none. With
    base-files among them, the point release in Build-Release may differ
    too, as it is that package's file. Any other difference is refused."""
    (a, (header_a, files_a)), (b, (header_b, files_b)) = first, second
    names = f"{rf.quoted(a)} and {rf.quoted(b)}"
    depends_a = build_depends(header_a, a)
    depends_b = build_depends(header_b, b)
    for field in sorted(set(header_a) | set(header_b)):
        if field == "Installed-Build-Depends":
            continue
        if field == "Build-Release" and "base-files" in free:
            same = debian(header_a, a) == debian(header_b, b)
        else:
            same = header_a.get(field) == header_b.get(field)
        if not same:
            raise rf.Refused(f"{names} differ in {cut(field)}")
    why = files_differ(files_a, files_b)
    if why:
        raise rf.Refused(f"{names} differ in their files' records: {why}")
    found = []
    for label in sorted(set(depends_a) | set(depends_b)):
        versions = depends_a.get(label, "-"), depends_b.get(label, "-")
        if versions[0] == versions[1]:
            continue
        if label not in free:
            raise rf.Refused(f"{names} differ in {cut(label)}: "
                             f"{' and '.join(map(cut, versions))}")
        found.append((label, *versions))
    return found


def main(argv):
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    # Written once all is read: a failure to write it is standard
    # output's, told apart from a file's.
    output = []

    def say(*words):
        output.append(" ".join(words))

    try:
        if command == "--help" and not args:
            say(__doc__.split("\n\n")[1].rstrip())
        elif command == "gather" and len(args) >= 2:
            gather(args[0], args[1:])
        elif command == "files" and args:
            for fields in select(read(args[0])[1], args[1:]):
                say(fields["File"])
        elif command == "list" and len(args) >= 2:
            for fields in read(args[0])[1]:
                say(*(fields.get(key, "-") for key in args[1:]),
                      fields["File"])
        elif command == "get" and len(args) >= 3:
            match = [f for f in read(args[0])[1] if f["File"] == args[1]]
            if not match:
                raise rf.Refused(f"{rf.quoted(args[0])}: no record of "
                                 f"{rf.shown(args[1])}")
            missing = [key for key in args[2:] if key not in match[0]]
            if missing:
                raise rf.Refused(f"{rf.quoted(args[0])}: {args[1]} has no "
                                 f"{rf.shown(missing[0])}")
            say(*(match[0][key] for key in args[2:]))
        elif command == "field" and len(args) == 2:
            say(read(args[0])[0].get(args[1], ""))
        elif command == "locate" and len(args) == 1:
            say(locate(os.listdir(args[0]), args[0]))
        elif command == "debian" and len(args) == 1:
            say(*debian(read(args[0])[0], os.path.basename(args[0])))
        elif command == "packages" and len(args) == 1:
            for label, version in build_depends(
                    read(args[0])[0], os.path.basename(args[0])).items():
                say(label, version)
        elif command == "unlike" and len(args) >= 2:
            for label, *versions in unlike(
                    *((path, read(path)) for path in args[:2]), args[2:]):
                say(label, *versions)
        else:
            wrong = next((a for a in argv if a.startswith("-")), None)
            rf.wrong_use("release_record", f"no option {rf.shown(wrong)}"
                         if wrong else f"no command {rf.shown(command)} "
                         "with these operands" if command else
                         "no command given",
                         __doc__.split("\n\n")[1].rstrip())
    except rf.Refused as e:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {e}")
    except OSError as e:
        where = args[0] if command == "gather" else None
        sys.exit(f"{os.path.basename(sys.argv[0])}: {rf.failure(e, where)}")
    shown = all(rf.say(line, sys.stdout) for line in output)
    sys.exit(rf.finish(0, os.path.basename(sys.argv[0]), shown))


if __name__ == "__main__":
    rf.open_streams()
    main(sys.argv[1:])
