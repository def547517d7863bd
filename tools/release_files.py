#!/usr/bin/python3
"""The tools' one reading of a release's files: its lists of sums and its
Windows zip (tools/release_record.py reads its build record). A downloaded
release is hostile (any name, any file type, any content), so each is
parsed here, checked, and only then used; nothing read is ever shell text.

    release_files.py sums FILE          each 'SUM NAME' of a list, checked
    release_files.py unzip ZIP TREE     a release zip's entries into TREE

Each fails, naming the file and why, with exit status 1.
"""

import hashlib
import io
import os
import re
import stat
import subprocess
import sys
import zipfile
import zlib

# The largest file a release holds is a few hundred KiB; nothing larger is
# read, so that no download makes a check take hours.
MAX_SIZE = 64 << 20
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


def reason(text):
    """The last line a tool wrote, which says why, as it may be printed."""
    lines = [line for line in text.splitlines() if line.strip()]
    return shown(lines[-1].strip()) if lines else "no reason given"


def read(path, limit=MAX_SIZE):
    """The bytes of a regular file, opened without following a link and
    without waiting on a FIFO or a device."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError as e:
        raise Refused(f"{shown(os.path.basename(path))}: {e.strerror}")
    with os.fdopen(fd, "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise Refused(f"{shown(os.path.basename(path))}: not a regular file")
        data = f.read(limit + 1)
    if len(data) > limit:
        raise Refused(f"{shown(os.path.basename(path))}: larger than "
                      f"{limit >> 20} MiB, more than any release file")
    return data


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sums(data, what):
    """A list of sums as sha256sum writes it: {name: sum}, in its order.
    WHAT names the list in what is refused."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise Refused(f"{what}: not ASCII text")
    listed = {}
    for number, line in enumerate(text.splitlines(), 1):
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
        raise Refused(f"{what}: unpacks to more than {MAX_SIZE >> 20} MiB")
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
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                     (entry.external_attr >> 16) & 0o755 or 0o644)
        with os.fdopen(fd, "wb") as out:
            out.write(content)


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "sums":
            for name, digest in sums(read(argv[1]), argv[1]).items():
                print(digest, name)
        elif len(argv) == 3 and argv[0] == "unzip":
            unzip(read(argv[1]), argv[1], argv[2])
        else:
            print("usage: release_files.py sums FILE | unzip ZIP TREE",
                  file=sys.stderr)
            sys.exit(2)
    except (Refused, OSError) as e:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {e}")


if __name__ == "__main__":
    main(sys.argv[1:])
