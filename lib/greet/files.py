"""The tools' one reading of a release's files: its folder, its lists of
sums, its Windows zip and its source archive (record.py reads its build
record). A download is hostile (any name, file type or content, and it may
change while it is read), so each file is copied once into a private
folder, within a size its kind can have, and only the copy is checked and
used; nothing read is ever shell text.

    greet_python files COMMAND ...      (--help lists the commands)
"""

import gzip
import hashlib
import io
import os
import re
import stat
import subprocess
import sys
import tarfile
import zipfile
import zlib

from greet import cli

# What a release's file may weigh, by name, checked before it is read, so
# no download makes a check take hours or fill a disk. Room for a real
# release: a signature is under 1 KiB, sums a few KiB, the record and bill
# of materials some tens, the source archive and packages a few hundred.
LIMITS = ((".asc", 16 << 10), ("SHA256SUMS", 64 << 10),
          (".buildinfo", 1 << 20), (".json", 1 << 20))
LIMIT = 16 << 20
# What all the files of a folder copied (Download) weigh together, and
# what a source archive unpacks to.
TOTAL = 128 << 20
# What a Windows zip unpacks to, all its entries together.
MAX_SIZE = 64 << 20
# How many files a folder copied may hold, entries a zip or a source
# archive, and paragraphs a build record (lib/greet/record.py).
MAX_ENTRIES = 1000
# No check waits longer than this on a tool.
TIMEOUT = 120
PLAIN = re.compile(r"[A-Za-z0-9_+][A-Za-z0-9._+~-]*")
SUM_LINE = re.compile(r"([0-9a-f]{64}) [ *](.*)")


class Refused(Exception):
    """What a release's file is refused for, with the file's name."""


def plain(name):
    """NAME is a file name a release can hold, by itself: no path, no
    option, nothing hidden, nothing a shell or a terminal reads."""
    return PLAIN.fullmatch(name) is not None


def shown(name):
    """NAME as it may be printed: plain names as they are, any other quoted
    and escaped, so that no name forges a line of output."""
    return name if plain(name) else ascii(name)


def quoted(path):
    """A path the caller gave, as it may be printed."""
    return path if path.isprintable() else ascii(path)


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
    except OSError as e:
        return subprocess.CompletedProcess(args, 127, "",
                                           f"{args[0]}: {e.strerror}")


def failure(error, where=None):
    """An OSError as it may be printed: the file it names (WHERE when it
    names none), then why."""
    name = error.filename if error.filename is not None else where
    why = error.strerror or str(error)
    return f"{quoted(os.fsdecode(name))}: {why}" if name is not None else why


def reason(text):
    """The last line a tool wrote, which says why, as it may be printed."""
    lines = [line for line in text.splitlines() if line.strip()]
    return shown(lines[-1].strip()) if lines else "no reason given"


def limit(name):
    """The most that a release's file named NAME may hold."""
    return next((size for suffix, size in LIMITS if name.endswith(suffix)),
                LIMIT)


def size(count):
    return f"{count >> 20} MiB" if count >= 1 << 20 else f"{count >> 10} KiB"


def read(path, most=None, dir_fd=None):
    """The bytes of a regular file, opened without following a link and
    without waiting on a FIFO or a device; refused, before it is read, when
    it holds more than MOST (by default, what a file of its name may)."""
    name = shown(os.path.basename(path))
    most = limit(os.path.basename(path)) if most is None else most
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK,
                     dir_fd=dir_fd)
    except OSError as e:
        raise Refused(f"{name}: {e.strerror}")
    with os.fdopen(fd, "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise Refused(f"{name}: not a regular file")
        # It may grow while it is read: what is read is bounded too.
        data = b"" if info.st_size > most else f.read(most + 1)
    if len(data) > most or info.st_size > most:
        raise Refused(f"{name}: larger than {size(most)}, more than such a "
                      "file of a release holds")
    return data


class Download:
    """A folder that someone else may change while it is read: opened once,
    listed without following anything, each file read at most once into
    COPY, a new folder of mode 0700, within what its kind and a release may
    hold. Only the copy is checked, and only the copy is used after."""

    def __init__(self, path, copy, shown_as=None):
        """SHOWN_AS is how COPY is named when a file cannot be written there
        (a full disk): by default, COPY."""
        self.fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        self.copy = copy
        self.shown_as = copy if shown_as is None else shown_as
        self.taken = 0
        self.names, self.refused, folders = [], [], []
        with os.scandir(self.fd) as entries:
            for entry in entries:
                if not plain(entry.name):
                    self.refused.append(
                        f"{shown(entry.name)}: no plain file name of a "
                        "release (hidden, or a path, option or control text)")
                elif entry.is_dir(follow_symlinks=False):
                    folders.append(entry.name)
                elif not entry.is_file(follow_symlinks=False):
                    self.refused.append(
                        f"{entry.name}: not a regular file (a link, FIFO or "
                        "device)")
                else:
                    self.names.append(entry.name)
        self.names.sort()
        # Most often a tarball or the zip of the release unpacked beside
        # it: told by its name alone, since nothing in a folder is read.
        for name in sorted(folders):
            why = f"{name}: not a regular file but a folder"
            packed = [f"{name}{suffix}" for suffix in (".tar.gz", ".zip")
                      if f"{name}{suffix}" in self.names]
            if packed:
                why += (f", named as the one {packed[0]} here makes when it "
                        "is unpacked: nothing in it is checked; move it out "
                        "of this folder, or unpack elsewhere, and check again")
                if packed[0].endswith(".tar.gz"):
                    why += (f" (`tar -dzf {packed[0]}` here tells where that "
                            "tarball's files differ in it)")
            self.refused.append(why)
        os.mkdir(copy, 0o700)

    def take(self, name):
        """NAME's bytes, read once and kept in the copy."""
        data = read(name, min(limit(name), TOTAL - self.taken), self.fd)
        self.taken += len(data)
        # Private by its folder's mode.
        try:
            fd = os.open(os.path.join(self.copy, name), os.O_WRONLY |
                         os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
            with os.fdopen(fd, "wb") as out:
                out.write(data)
        except OSError as e:
            # A full disk, say: named by the copy's file, which the caller
            # can find, and not by the download's.
            raise OSError(e.errno, e.strerror,
                          os.path.join(self.shown_as, name)) from None
        return data

    def close(self):
        os.close(self.fd)


def copy(folder, into, listed=None):
    """Every file of FOLDER, a release or a build's dist/, into the new
    folder INTO, or refused whole, naming what no release holds. With
    LISTED, a list of sums among them, each other file is one it lists and
    each it lists is there: nothing unlisted comes along."""
    what = quoted(folder)
    download = Download(folder, into)
    try:
        if download.refused:
            raise Refused(f"{what}: {download.refused[0]}")
        if len(download.names) > MAX_ENTRIES:
            raise Refused(f"{what}: {len(download.names)} files, more than a "
                          "release holds")
        taken = {name: download.take(name) for name in download.names}
    finally:
        download.close()
    if listed is None:
        return
    if listed not in taken:
        raise Refused(f"{what}: no {shown(listed)}")
    names = sums(taken[listed], listed)
    for name in download.names:
        if name != listed and name not in names:
            raise Refused(f"{what}: {name} is not in {listed}")
    for name in names:
        if name not in download.names:
            raise Refused(f"{what}: {name}, which {listed} lists, is not here")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sums(data, what):
    """A list of sums as sha256sum writes it: {name: sum}, in its order,
    its lines ended by line feeds alone, as sha256sum reads them. WHAT
    names the list in what is refused."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise Refused(f"{what}: not ASCII text")
    if text and not text.endswith("\n"):
        raise Refused(f"{what}: its last line has no line end")
    listed = {}
    for number, line in enumerate(text.split("\n")[:-1], 1):
        match = SUM_LINE.fullmatch(line)
        if not match:
            raise Refused(f"{what}, line {number}: not 'SHA-256  NAME'")
        digest, name = match.groups()
        if not plain(name):
            raise Refused(f"{what}, line {number}: {shown(name)} is no file "
                          "name of a release")
        if name in listed:
            raise Refused(f"{what}: {name} is listed twice")
        listed[name] = digest
    return listed


def zip_entries(data, what):
    """A release zip's entries, each a folder or a regular file under a
    relative path that stays inside: no absolute path, no '..', no link,
    no name twice. Refused otherwise, before anything is unpacked."""
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        entries = archive.infolist()
    except (zipfile.BadZipFile, ValueError) as e:
        raise Refused(f"{what}: not a zip: {e}")
    if len(entries) > MAX_ENTRIES:
        raise Refused(f"{what}: {len(entries)} entries, more than a release's")
    seen = set()
    total = 0
    for entry in entries:
        name = entry.filename
        parts = name.rstrip("/").split("/")
        mode = entry.external_attr >> 16
        kind = stat.S_IFMT(mode)
        if (name.startswith("/") or "\\" in name or ":" in name or
                any(p in ("", ".", "..") or not plain(p) for p in parts)):
            raise Refused(f"{what}: the entry {shown(name)} is no plain "
                          "relative path")
        if name.rstrip("/") in seen:
            raise Refused(f"{what}: the entry {shown(name)} is there twice")
        seen.add(name.rstrip("/"))
        if entry.is_dir():
            if kind not in (0, stat.S_IFDIR):
                raise Refused(f"{what}: the entry {shown(name)} is no folder")
        elif kind not in (0, stat.S_IFREG):
            raise Refused(f"{what}: the entry {shown(name)} is no regular "
                          "file (a link, say)")
        elif entry.flag_bits & 0x1:
            raise Refused(f"{what}: the entry {shown(name)} is encrypted")
        total += entry.file_size
    if total > MAX_SIZE:
        raise Refused(f"{what}: unpacks to more than {size(MAX_SIZE)}")
    return archive, entries


def unzip(data, what, tree):
    """Unpacks a release zip into the empty folder TREE, as checked by
    zip_entries: folders, and files with their permission bits."""
    archive, entries = zip_entries(data, what)
    for entry in entries:
        path = os.path.join(tree, *entry.filename.rstrip("/").split("/"))
        if entry.is_dir():
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            with archive.open(entry) as src:
                content = src.read(MAX_SIZE + 1)
        except (zipfile.BadZipFile, zlib.error, NotImplementedError) as e:
            raise Refused(f"{what}: the entry {shown(entry.filename)}: {e}")
        if len(content) != entry.file_size:
            raise Refused(f"{what}: the entry {shown(entry.filename)} is "
                          "not the size it says")
        mode = (entry.external_attr >> 16) & 0o755 or 0o644
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL |
                     os.O_NOFOLLOW, mode)
        with os.fdopen(fd, "wb") as out:
            out.write(content)


# A source archive's paths: its own files' names, dot files among them.
TAR_PART = re.compile(r"[A-Za-z0-9._+~-]+")


class Bounded(io.RawIOBase):
    """A stream that refuses to give more than MOST bytes: all that an
    archive is read for, however it is made, stays within that."""

    def __init__(self, stream, most, what):
        self.stream, self.most, self.left, self.what = stream, most, most, what

    def readable(self):
        return True

    def readinto(self, buffer):
        data = self.stream.read(min(len(buffer), self.left + 1))
        if len(data) > self.left:
            raise Refused(f"{self.what}: unpacks to more than "
                          f"{size(self.most)}")
        self.left -= len(data)
        buffer[:len(data)] = data
        return len(data)


def tar_members(path, top, what):
    """Each entry of the gzipped tar PATH with its bytes, checked as it is
    read: a folder or regular file under TOP/, by a relative path that
    stays inside and in no file, no name twice, within MAX_ENTRIES and, by
    its headers' sizes, within TOTAL, before any data is read."""
    seen, files = set(), set()
    total = 0
    try:
        with open(path, "rb") as f, gzip.GzipFile(fileobj=f) as unzipped, \
                tarfile.open(fileobj=io.BufferedReader(
                    Bounded(unzipped, TOTAL, what)), mode="r|") as archive:
            for count, member in enumerate(archive, 1):
                name = member.name
                parts = name.rstrip("/").split("/")
                path = "/".join(parts)
                if count > MAX_ENTRIES:
                    raise Refused(f"{what}: more than {MAX_ENTRIES} entries")
                if parts[0] != top or any(p in (".", "..") or
                                          not TAR_PART.fullmatch(p)
                                          for p in parts):
                    raise Refused(f"{what}: the entry {shown(name)} is not a "
                                  f"plain path in {top}/")
                total += member.size
                if total > TOTAL:
                    raise Refused(f"{what}: unpacks to more than "
                                  f"{size(TOTAL)}")
                if not (member.isdir() or member.isreg()) or member.sparse:
                    raise Refused(f"{what}: the entry {shown(name)} is no "
                                  "folder or regular file (a link, say)")
                if path in seen:
                    raise Refused(f"{what}: the entry {shown(name)} is there "
                                  "twice")
                if any("/".join(parts[:i]) in files
                       for i in range(1, len(parts))):
                    raise Refused(f"{what}: the entry {shown(name)} is in a "
                                  "regular file, not a folder")
                seen.add(path)
                if member.isreg():
                    files.add(path)
                data = archive.extractfile(member).read() \
                    if member.isreg() else None
                yield member, parts, data
    except (OSError, EOFError, tarfile.TarError, zlib.error) as e:
        raise Refused(f"{what}: not a gzipped tar: {e}")
    if not seen:
        raise Refused(f"{what}: holds nothing")


def untar(path, top, tree=None):
    """Checks the source archive PATH whole, then, with TREE, an empty
    folder, unpacks it there: folders, and files with their times and
    whether they run."""
    members = list(tar_members(path, top, shown(os.path.basename(path))))
    if tree is None:
        return
    folders = []
    for member, parts, data in members:
        target = os.path.join(tree, *parts)
        if data is None:
            os.makedirs(target, exist_ok=True)
            folders.append((target, member.mtime))
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL |
                     os.O_NOFOLLOW, 0o755 if member.mode & 0o100 else 0o644)
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.utime(target, (member.mtime, member.mtime))
    # A folder's time once nothing more is written in it, as tar sets it.
    for target, mtime in reversed(folders):
        os.utime(target, (mtime, mtime))


def parser():
    top = cli.Parser(prog="files.py", description=__doc__.split("\n\n")[0]
                     + "\n\nEach fails, naming the file and why, with exit "
                     "status 1.")
    commands = top.add_subparsers(dest="command", required=True,
                                  metavar="COMMAND", parser_class=cli.Parser)
    command = commands.add_parser(
        "copy", help="DIR's files into the new folder COPY (mode 0700)",
        description="DIR's files into the new folder COPY (mode 0700); with "
        "--listed,\nevery one but SUMS is one that SUMS lists, and each that "
        "it lists is there.")
    command.add_argument("dir", metavar="DIR")
    command.add_argument("copy", metavar="COPY")
    command.add_argument("--listed", metavar="SUMS",
                         help="the list of sums that names DIR's files")
    command = commands.add_parser("take", help="one file into the new file "
                                  "COPY")
    command.add_argument("file", metavar="FILE")
    command.add_argument("copy", metavar="COPY")
    command = commands.add_parser("sums", help="each 'SUM NAME' of a list, "
                                  "checked")
    command.add_argument("file", metavar="FILE")
    command = commands.add_parser("unzip", help="a release zip's entries "
                                  "into TREE")
    command.add_argument("zip", metavar="ZIP")
    command.add_argument("tree", metavar="TREE")
    command = commands.add_parser(
        "untar", help="a source archive's entries, all in its one folder "
        "TOP, checked, and with TREE unpacked there")
    command.add_argument("archive", metavar="ARCHIVE")
    command.add_argument("top", metavar="TOP")
    command.add_argument("tree", metavar="TREE", nargs="?")
    return top


def main(argv):
    args = parser().parse_args(argv)
    tool = "files.py"
    listed = {}
    # Where a write that names no file (a full disk) was writing.
    where = getattr(args, "tree", None) or getattr(args, "top", None) or \
        getattr(args, "copy", None)
    try:
        if args.command == "copy":
            copy(args.dir, args.copy, args.listed)
        elif args.command == "take":
            data = read(args.file)
            with open(args.copy, "xb") as out:
                out.write(data)
        elif args.command == "sums":
            listed = sums(read(args.file), args.file)
        elif args.command == "unzip":
            unzip(read(args.zip), args.zip, args.tree)
        else:
            untar(args.archive, args.top, args.tree)
    except Refused as e:
        sys.exit(f"{tool}: {e}")
    except OSError as e:
        sys.exit(f"{tool}: {failure(e, where)}")
    return cli.lines([f"{digest} {name}" for name, digest in listed.items()],
                     tool)


if __name__ == "__main__":
    cli.run(main)
