"""The one reader of a release's record, what each file of the release is:
the builds' records (build/<preset>/release-files) and the build record
that gathers them, one deb822 paragraph a file (PACKAGING.md, "The
release's record", says each field). A downloaded record is hostile: it is
read strictly (lines end at line feeds alone, no control character, no
field twice in a paragraph), as deb822 reads it too, and every field is
checked before it is used.

    greet_python record COMMAND ...     (--help lists the commands)
"""

import os
import re
import sys

from greet import cli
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


def cut(text):
    """TEXT of a hostile record as a message may show it: escaped, and cut
    short, so that a crafted value of a megabyte is not printed whole."""
    shown = rf.shown(text)
    return shown if len(shown) <= SHOWN else shown[:SHOWN] + "..."


def lines(data, what):
    """DATA's lines, split at line feeds alone as every deb822 reader does
    (str.splitlines also splits at VT, FF and U+2028), each checked: a
    field, a continuation or a blank line, no control character, no field
    twice in a paragraph. Returns its paragraphs' field names, to hold
    deb822's reading to."""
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
                raise rf.Refused(f"{what} gives {cut(field[1])} twice in one "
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
        raise rf.Refused(f"{what}: not a record: {cut(str(e))}")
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
            raise rf.Refused(f"{what}: the file {cut(name)} is no plain "
                             "name of a release")
        for key, value in fields.items():
            if not (re.fullmatch(r"[A-Z][A-Za-z-]*", key) and
                    (key == "File" or WORD.fullmatch(value))):
                raise rf.Refused(f"{what}: {name}: {cut(key)}: "
                                 f"{cut(value)} is no field of a record")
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
        raise rf.Refused(f"{what}: its Source-Archive {cut(source)} is "
                         "no file name of a release")
    for preset in fields.get("Left-Out", "").split():
        if not rf.plain(preset):
            raise rf.Refused(f"{what}: its Left-Out names {cut(preset)}")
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
            raise rf.Refused(f"{what}: Rpm-Digests: {cut(line)} is not "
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
                             f"{cut(item.strip())} is no 'name[:arch] "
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
        raise rf.Refused(f"{what}: its Build-Release {cut(release)} "
                         "names no Debian codename")
    architecture = header.get("Build-Architecture", "")
    if not ARCHITECTURE.fullmatch(architecture):
        raise rf.Refused(f"{what}: its Build-Architecture "
                         f"{cut(architecture)} is no Debian architecture")
    return named[1], architecture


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


COMMANDS = (
    ("gather", "OUT RECORD...", "the builds' records, as one"),
    ("files", "RECORD [FIELD[=VALUE]...]",
     "the files whose records have FIELD (equal to VALUE), a line each"),
    ("list", "RECORD FIELD...", "each file's FIELDs, then its name"),
    ("get", "RECORD FILE FIELD...", "FIELDs of one file, on a line"),
    ("field", "RECORD NAME", "a field of the build record's own"),
    ("locate", "DIST", "the build record in DIST"),
    ("debian", "RECORD",
     "the Debian codename and architecture it was made on"),
    ("packages", "RECORD",
     "its Installed-Build-Depends, 'name[:arch] version' a line"),
    ("unlike", "RECORD OTHER [PACKAGE...]",
     "where two build records differ, when only in PACKAGEs: each "
     "'name[:arch] version other' a line, '-' where one has none"),
)


def parser():
    top = cli.Parser(prog="record.py", description=__doc__.split("\n\n")[0]
                     + "\n\nRECORD may be a release folder, for the build "
                     "record in it. Each fails,\nnaming the file and why, "
                     "with exit status 1.")
    commands = top.add_subparsers(dest="command", required=True,
                                  metavar="COMMAND", parser_class=cli.Parser)
    for name, operands, what in COMMANDS:
        command = commands.add_parser(name, help=what, description=what,
                                      usage=f"%(prog)s {operands}")
        # Each operand by its name: 'NAME...' one or more, '[NAME...]' any.
        for word in operands.split():
            name = re.match(r"\[?([A-Z]+)", word)[1]
            many = "..." in word
            command.add_argument(name.lower(), metavar=name, nargs=(
                ("*" if word.startswith("[") else "+") if many else None),
                **({"default": []} if many else {}))
    return top


def main(argv):
    args = parser().parse_args(argv)
    tool = "record.py"
    command = args.command
    record = getattr(args, "record", None)
    output = []

    def say(*words):
        output.append(" ".join(words))

    try:
        if command == "gather":
            gather(args.out, args.record)
        elif command == "files":
            for fields in select(read(record)[1], args.field):
                say(fields["File"])
        elif command == "list":
            for fields in read(record)[1]:
                say(*(fields.get(key, "-") for key in args.field),
                    fields["File"])
        elif command == "get":
            match = [f for f in read(record)[1] if f["File"] == args.file]
            if not match:
                raise rf.Refused(f"{rf.quoted(record)}: no record of "
                                 f"{rf.shown(args.file)}")
            missing = [key for key in args.field if key not in match[0]]
            if missing:
                raise rf.Refused(f"{rf.quoted(record)}: {args.file} has no "
                                 f"{rf.shown(missing[0])}")
            say(*(match[0][key] for key in args.field))
        elif command == "field":
            say(read(record)[0].get(args.name, ""))
        elif command == "locate":
            say(locate(os.listdir(args.dist), args.dist))
        elif command == "debian":
            say(*debian(read(record)[0], os.path.basename(record)))
        elif command == "packages":
            for label, version in build_depends(
                    read(record)[0], os.path.basename(record)).items():
                say(label, version)
        else:
            for label, *versions in unlike(
                    *((path, read(path)) for path in (record, args.other)),
                    args.package):
                say(label, *versions)
    except rf.Refused as e:
        sys.exit(f"{tool}: {e}")
    except OSError as e:
        where = args.out if command == "gather" else None
        sys.exit(f"{tool}: {rf.failure(e, where)}")
    return cli.lines(output, tool)


if __name__ == "__main__":
    cli.run(main)
