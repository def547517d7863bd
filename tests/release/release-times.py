#!/usr/bin/python3
"""Lists every time inside a release's files and checks that each one is
SOURCE_DATE_EPOCH:

    tests/release/release-times.py SOURCE_DATE_EPOCH PATH...

PATH is a .deb, .rpm, .tar.gz, .zip, .spdx.json or .buildinfo, or a
release folder, whose build record says what each of its files is. Each
time is a line on standard output, FILE: WHERE: TIME; one that is not
SOURCE_DATE_EPOCH (a gzip header may hold 0; a DOS time, in steps of two
seconds, either neighbour of an odd one), and a file that cannot be
read, is said on standard error. Exit status: 0 when every time is, 1
when one is not or a file cannot be read, 2 on wrong use.
"""

import bz2
import calendar
import datetime
import fractions
import io
import json
import lzma
import os
import re
import shlex
import shutil
import struct
import sys
import tarfile
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, "lib"))
from greet import files as rf  # noqa: E402
from greet import record as release_record  # noqa: E402

PROGRAM = "release-times"
# What any archive of a release unpacks to, and how many entries it has.
TOTAL, MAX_ENTRIES = rf.TOTAL, rf.MAX_ENTRIES
# Readers by a file's name's end, and by the build record's Kind.
SUFFIXES = ((".deb", "deb"), (".rpm", "rpm"), (".tar.gz", "tarball"),
            (".zip", "zip"), (".spdx.json", "sbom"), (".buildinfo", "record"))
KINDS = {"source": "tarball"}
GZIP_MAGIC = b"\x1f\x8b"


class NotATime(str):
    """A field that should hold a time but holds no time at all."""


def refuse(what, why):
    raise rf.Refused(f"{what}: {why}")


def escaped(name):
    """An entry's name, bytes or text, as it may be printed."""
    if isinstance(name, bytes):
        name = name.decode("utf-8", "surrogateescape")
    return rf.quoted(name)


def number(field, base, what, label):
    """A header's number field: digits in BASE, padded with spaces or NULs."""
    text = field.rstrip(b" \0").lstrip(b" ")
    digits = "0-9a-fA-F" if base == 16 else "0-9"
    if not re.fullmatch(rb"[%s]+" % digits.encode(), text):
        refuse(what, f"{label} {escaped(field)} is not a number")
    return int(text, base)


def inflate(decompressor, data, most, what):
    """What DECOMPRESSOR makes of DATA, to its end, within MOST bytes."""
    try:
        out = decompressor.decompress(data, most + 1)
    except zlib.error as e:
        refuse(what, f"gzip data that fails its check: {e}")
    if len(out) > most:
        refuse(what, f"unpacks to more than {rf.size(TOTAL)}")
    if not decompressor.eof:
        refuse(what, "compressed data cut short")
    return out


def gunzip(data, what, where):
    """DATA's gzip members, checked by zlib: header times (0 allowed) and
    contents within TOTAL; one by one, as gzip keeps only the last time."""
    times, parts, total, pos = [], [], 0, 0
    while pos < len(data) or not parts:
        if data[pos:pos + 2] != GZIP_MAGIC:
            refuse(what, "not gzip")
        if len(times) == MAX_ENTRIES:
            refuse(what, f"more than {MAX_ENTRIES} gzip members")
        times.append(int.from_bytes(data[pos + 4:pos + 8], "little"))
        stream = zlib.decompressobj(16 + zlib.MAX_WBITS)
        # A view, since copying the rest for each of many members takes hours.
        parts.append(inflate(stream, memoryview(data)[pos:], TOTAL - total,
                             what))
        total += len(parts[-1])
        pos = len(data) - len(stream.unused_data)
    stamps = [(where + ([f"gzip member {n}"] if len(times) > 1 else []),
               "gzip mtime", mtime) for n, mtime in enumerate(times, 1)]
    return stamps, b"".join(parts)


def unpacked(data, what, where):
    """DATA unpacked by its magic: gzip (header times too), xz, lzma, bz2."""
    if data[:2] == GZIP_MAGIC:
        return gunzip(data, what, where)
    if data[:6] == b"\xfd7zXZ\0" or data[:1] == b"\x5d":
        return [], inflate(lzma.LZMADecompressor(), data, TOTAL, what)
    if data[:3] == b"BZh":
        return [], inflate(bz2.BZ2Decompressor(), data, TOTAL, what)
    refuse(what, "compressed in a way that Python cannot read")


def nested_gzip(body, where):
    """The header time of an entry that is itself gzipped."""
    if body[:2] == GZIP_MAGIC and len(body) >= 10:
        yield where, "gzip mtime", int.from_bytes(body[4:8], "little")


def gnu_times(data, member):
    """An old GNU header's atime and ctime, which tarfile skips: read from
    the block before the entry's data."""
    header = data[member.offset_data - tarfile.BLOCKSIZE:member.offset_data]
    if header[257:265] == tarfile.GNU_MAGIC:
        for label, start in (("atime", 345), ("ctime", 357)):
            field = header[start:start + 12]
            if field.strip(b"\0"):
                # tarfile's reader of a number field: octal or base-256.
                try:
                    yield label, tarfile.nti(field)
                except tarfile.InvalidHeaderError:
                    yield label, NotATime(f"{escaped(field)}, not a number")


def pax_time(text):
    """A pax header's time: seconds, with a fraction maybe."""
    if not re.fullmatch(r"-?[0-9]{1,20}(\.[0-9]{1,9})?", text):
        return NotATime(f"{escaped(text)}, not a time")
    return fractions.Fraction(text)


def tar_times(data, what, where):
    """Each entry's mtime, and the atime and ctime a GNU or pax header
    adds, in the uncompressed tar DATA."""
    try:
        archive = tarfile.open(fileobj=io.BytesIO(data), mode="r:")
        for count, member in enumerate(archive, 1):
            if count > MAX_ENTRIES:
                refuse(what, f"more than {MAX_ENTRIES} entries")
            entry = where + [escaped(member.name)]
            # A pax header's times replace the header's, to a fraction.
            pax = member.pax_headers
            yield entry, "mtime", pax_time(pax["mtime"]) if "mtime" in pax \
                else member.mtime
            for label, value in gnu_times(data, member):
                yield entry, label, value
            for label in ("atime", "ctime"):
                if label in pax:
                    yield entry, label, pax_time(pax[label])
            if member.isreg():
                body = archive.extractfile(member).read(10)
                yield from nested_gzip(body, entry)
        # tarfile stops at a header it cannot read; a real end is zeros.
        if data[archive.offset:].strip(b"\0"):
            refuse(what, f"no tar entry at byte {archive.offset}, and no "
                   "end of the archive")
    except tarfile.TarError as e:
        refuse(what, f"not a tar archive: {e}")


def tarball(data, what):
    """A gzipped tar: its gzip headers' times and its entries'."""
    stamps, tar = gunzip(data, what, [])
    yield from stamps
    yield from tar_times(tar, what, [])


def deb(data, what):
    """A .deb: its ar members' times, and its two tarballs'."""
    if not data.startswith(b"!<arch>\n"):
        refuse(what, "not an ar archive")
    pos = 8
    members = 0
    while pos < len(data):
        members += 1
        header = data[pos:pos + 60]
        if members > 16 or len(header) < 60 or header[58:60] != b"`\n":
            refuse(what, f"no ar member's header at byte {pos}")
        name = header[:16].rstrip(b" ").removesuffix(b"/")
        label = escaped(name)
        mtime = number(header[16:28], 10, what, f"{label}'s time")
        size = number(header[48:58], 10, what, f"{label}'s size")
        body = data[pos + 60:pos + 60 + size]
        if len(body) < size:
            refuse(what, f"the ar member {label} is cut short")
        yield [f"ar {label}"], "mtime", mtime
        if name.startswith((b"control.tar", b"data.tar")):
            member = f"{what}: {label}"
            stamps, tar = ([], body) if name.endswith(b".tar") else \
                unpacked(body, member, [label])
            yield from stamps
            yield from tar_times(tar, member, [label])
        pos += 60 + size + size % 2


def rpm_payload(data, what):
    """Where an .rpm's payload starts: past the 96-byte lead and both
    headers (16 bytes, 16 per tag, then the store)."""
    if not data.startswith(b"\xed\xab\xee\xdb"):
        refuse(what, "not an rpm")
    pos = 96
    for which in ("signature", "main"):
        start = data[pos:pos + 16]
        if len(start) < 16 or start[:4] != b"\x8e\xad\xe8\x01":
            refuse(what, f"no {which} header at byte {pos}")
        pos += 16 + 16 * int.from_bytes(start[8:12], "big") + \
            int.from_bytes(start[12:16], "big")
        if pos > len(data):
            refuse(what, f"its {which} header is cut short")
        if which == "signature":
            pos = (pos + 7) // 8 * 8
    return pos


# BUILDTIME and FILEMTIMES lines, then file names quoted, as they may hold
# a line end. Changelog dates and signature times are not release times.
RPM_QUERY = "[%{BUILDTIME} ]\n[%{FILEMTIMES} ]\n[%{FILENAMES:shescape}\n]"


def rpm_header(data, what):
    """The header's times as rpm reads them; skipped, said so, without rpm."""
    if not shutil.which("rpm"):
        print(f"{PROGRAM}: {what}: header: no rpm here to read its times, "
              "skipped", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as scratch:
        package = os.path.join(scratch, "package.rpm")
        with open(package, "wb") as f:
            f.write(data)
        done = rf.run(["rpm", "--dbpath", scratch, "--nosignature", "-qp",
                       "--qf", RPM_QUERY, package], errors="surrogateescape")
    if done.returncode != 0:
        refuse(what, f"rpm cannot read it: {rf.reason(done.stderr)}")
    lines = done.stdout.split("\n", 2)
    if len(lines) < 3:
        refuse(what, "rpm's listing of it is cut short")
    built, times = lines[0].split(), lines[1].split()
    try:
        names = shlex.split(lines[2])
    except ValueError:
        refuse(what, "rpm lists its file names unquoted")
    if not built:
        refuse(what, "it has no BUILDTIME")
    if not all(t.isdigit() for t in built + times):
        refuse(what, "its BUILDTIME or FILEMTIMES is no list of numbers")
    if len(times) != len(names):
        refuse(what, f"{len(times)} FILEMTIMES for {len(names)} files")
    for value in built:
        yield ["header"], "BUILDTIME", int(value)
    for name, value in zip(names, times):
        yield ["header", escaped(name)], "FILEMTIMES", int(value)


def rpm(data, what):
    """An .rpm: its header's times and its payload's, a compressed cpio."""
    end = rpm_payload(data, what)
    yield from rpm_header(data, what)
    where = f"{what}: payload"
    stamps, cpio = unpacked(data[end:], where, ["payload"])
    yield from stamps
    yield from cpio_times(cpio, where, ["payload"])


def cpio_times(data, what, where):
    """Each entry's time in a cpio archive of the new ASCII format."""
    pos = 0
    for _ in range(MAX_ENTRIES + 1):
        header = data[pos:pos + 110]
        if len(header) < 110 or header[:6] not in (b"070701", b"070702"):
            refuse(what, f"no cpio entry at byte {pos}")
        fields = [number(header[i:i + 8], 16, what, "a cpio header's field")
                  for i in range(6, 110, 8)]
        mtime, size, name_size = fields[5], fields[6], fields[11]
        name = data[pos + 110:pos + 110 + name_size]
        if not name.endswith(b"\0"):
            refuse(what, f"the cpio entry at byte {pos} has no name")
        name = name[:-1]
        pos = (pos + 110 + name_size + 3) // 4 * 4
        body = data[pos:pos + size]
        if len(body) < size:
            refuse(what, f"the cpio entry {escaped(name)} is cut short")
        pos = (pos + size + 3) // 4 * 4
        if name == b"TRAILER!!!":
            if data[pos:].strip(b"\0"):
                refuse(what, "data after the cpio archive's end")
            return
        entry = where + [escaped(name)]
        yield entry, "mtime", mtime
        yield from nested_gzip(body, entry)
    refuse(what, f"more than {MAX_ENTRIES} cpio entries")


def dos_time(date, time):
    """A DOS date and time, read as UTC."""
    year, month, day = (date >> 9) + 1980, (date >> 5) & 0xf, date & 0x1f
    hour, minute, second = time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2
    try:
        stamp = datetime.datetime(year, month, day, hour, minute, second)
    except ValueError:
        return NotATime(f"{date:#06x} {time:#06x}, no DOS date and time")
    return calendar.timegm(stamp.timetuple())


# 100-nanosecond steps from 1601 to 1970, NTFS's time and Unix's.
NTFS_1970 = 116444736000000000


def extra_times(extra, local):
    """The times in a zip entry's extra fields, by label: Info-ZIP's
    extended timestamp and Unix fields, NTFS's, PKWARE's Unix."""
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        body = extra[pos + 4:pos + 4 + size]
        pos += 4 + size
        stamps = []
        if tag == 0x5455 and body:
            # The central directory's extended timestamp has its mtime only.
            labels = [label for bit, label in enumerate(
                ("mtime", "atime", "ctime")) if body[0] & 1 << bit]
            stamps = [("UT " + label, 1 + 4 * i, 4)
                      for i, label in enumerate(labels if local else
                                                labels[:1])]
        elif tag in (0x5855, 0x000d):
            name = "UX" if tag == 0x5855 else "PKWARE Unix"
            stamps = [(f"{name} atime", 0, 4), (f"{name} mtime", 4, 4)]
        elif tag == 0x000a:
            at = 4
            while at + 4 <= len(body):
                attribute, length = struct.unpack_from("<HH", body, at)
                if attribute == 1 and length >= 24:
                    for i, label in enumerate(("mtime", "atime", "ctime")):
                        stamps.append((f"NTFS {label}", at + 4 + 8 * i, 8))
                at += 4 + length
        for label, at, width in stamps:
            field = body[at:at + width]
            if len(field) < width:
                yield label, NotATime("cut short")
            elif width == 4:
                yield label, int.from_bytes(field, "little", signed=True)
            else:
                yield label, fractions.Fraction(
                    int.from_bytes(field, "little") - NTFS_1970, 10**7)


def zip_times(data, what):
    """A zip: each entry's DOS time and extra fields, local and central.
    zipfile reads no local header's time, so that is read here."""
    try:
        entries = zipfile.ZipFile(io.BytesIO(data)).infolist()
    except (zipfile.BadZipFile, ValueError) as e:
        refuse(what, f"not a zip: {e}")
    if len(entries) > MAX_ENTRIES:
        refuse(what, f"{len(entries)} entries, more than a release's")
    for info in entries:
        entry = [escaped(info.filename)]
        at = info.header_offset
        local = data[at:at + 30]
        if len(local) < 30 or local[:4] != b"PK\x03\x04":
            refuse(what, f"the entry {entry[0]} has no local header")
        time, date, name_size, extra_size = struct.unpack(
            "<HH12xHH", local[10:30])
        at += 30 + name_size
        yield entry, "local DOS time", dos_time(date, time)
        for label, value in extra_times(data[at:at + extra_size], True):
            yield entry, f"local {label}", value
        year, month, day, hour, minute, second = info.date_time
        yield entry, "central DOS time", dos_time(
            (year - 1980) << 9 | month << 5 | day,
            hour << 11 | minute << 5 | second // 2)
        for label, value in extra_times(info.extra, False):
            yield entry, f"central {label}", value


# SPDX 2.3's dates of a package or an annotation.
SPDX_DATES = ("builtDate", "releaseDate", "validUntilDate", "annotationDate")


def spdx_time(text):
    """SPDX's time: UTC, to the second."""
    if not (isinstance(text, str) and
            re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text)):
        return NotATime(f"{escaped(str(text))[:40]}, not an SPDX time")
    try:
        stamp = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        return NotATime(f"{text}, not a time")
    return calendar.timegm(stamp.timetuple())


def sbom(data, what):
    """The bill of materials: its creation time and SPDX's dates."""
    try:
        doc = json.loads(data)
    except (ValueError, RecursionError) as e:
        refuse(what, f"not JSON: {e}")
    info = doc.get("creationInfo") if isinstance(doc, dict) else None
    if isinstance(info, dict) and "created" in info:
        yield ["creationInfo"], "created", spdx_time(info["created"])
    # Every object of the document, however deep, without recursion.
    left, seen = [doc], 0
    while left:
        node = left.pop()
        seen += 1
        if seen > 100000:
            refuse(what, "more objects than a bill of materials has")
        if isinstance(node, list):
            left.extend(reversed(node))
        elif isinstance(node, dict):
            for key, value in node.items():
                if key in SPDX_DATES:
                    yield ([escaped(str(node.get("SPDXID", "?")))],
                           key, spdx_time(value))
                left.append(value)


def record(data, what):
    """The build record: the SOURCE_DATE_EPOCH it was made at."""
    try:
        header = release_record.parse(data, what)[0]
    except ImportError:
        refuse(what, "python3-debian is needed to read a build record")
    if "Source-Date-Epoch" not in header:
        refuse(what, "no Source-Date-Epoch, so no build record")
    yield [], "Source-Date-Epoch", int(header["Source-Date-Epoch"])


READERS = {"deb": deb, "rpm": rpm, "tarball": tarball, "zip": zip_times,
           "sbom": sbom, "record": record}


def seconds(value):
    """A time as seconds, a fraction as a decimal."""
    if isinstance(value, NotATime) or value.denominator == 1:
        return str(value)
    return f"{float(value):.7f}"


def shown_time(value):
    """A time as seconds and, when it is one, in UTC."""
    try:
        stamp = datetime.datetime.fromtimestamp(float(value),
                                                datetime.timezone.utc)
    except (TypeError, OverflowError, OSError, ValueError):
        return seconds(value)
    return f"{seconds(value)} ({stamp:%Y-%m-%d %H:%M:%S} UTC)"


class Check:
    """The times found, each against SOURCE_DATE_EPOCH."""

    def __init__(self, epoch):
        self.epoch = epoch
        self.failed = 0
        # An odd time has no DOS time of its own: its neighbours are.
        self.dos = {epoch} if epoch % 2 == 0 else {epoch - 1, epoch + 1}

    def fail(self, text):
        print(f"{PROGRAM}: {text}", file=sys.stderr)
        self.failed += 1

    def file(self, path, kind, name):
        """Every time in the file at PATH, named NAME."""
        try:
            data = rf.read(path)
            for where, label, value in READERS[kind](data, name):
                self.time([name] + where, label, value)
        except rf.Refused as e:
            self.fail(str(e))
        except BrokenPipeError:
            raise
        except (OSError, EOFError, ValueError, zlib.error, lzma.LZMAError,
                zipfile.BadZipFile, tarfile.TarError,
                NotImplementedError) as e:
            self.fail(f"{name}: cannot be read: {escaped(str(e))}")

    def time(self, where, label, value):
        print(": ".join(where + [f"{label} {seconds(value)}"]))
        accepted = self.dos if "DOS time" in label else \
            {self.epoch, 0} if label == "gzip mtime" else {self.epoch}
        if isinstance(value, NotATime) or value not in accepted:
            self.fail(": ".join(where + [
                f"{label} {shown_time(value)}, not SOURCE_DATE_EPOCH "
                f"{shown_time(self.epoch)}"]))

    def folder(self, path):
        """Each file of a release folder, read as its build record says;
        those it does not name (SHA256SUMS, signatures) hold no read time."""
        shown = rf.quoted(path)
        try:
            files = release_record.read(path)[1]
            names = set(os.listdir(path))
        except (rf.Refused, OSError) as e:
            return self.fail(f"{shown}: {e}: cannot be read")
        except ImportError:
            return self.fail(f"{shown}: python3-debian is needed to read "
                             "its build record")
        for name in sorted(names - {f["File"] for f in files},
                           key=os.fsencode):
            print(f"{escaped(name)}: not named by the build record, "
                  "no time read")
        for fields in files:
            kind = KINDS.get(fields["Kind"], fields["Kind"])
            name = fields["File"]
            if name not in names:
                self.fail(f"{name}: named by the build record, not in "
                          f"{shown}")
            elif kind not in READERS:
                self.fail(f"{name}: of the kind {fields['Kind']}, which "
                          "this does not read")
            else:
                self.file(os.path.join(path, name), kind, name)


def kind_of(path):
    return next((kind for suffix, kind in SUFFIXES
                 if path.endswith(suffix)), None)


def usage():
    print(f"usage: {PROGRAM}.py SOURCE_DATE_EPOCH PATH...\n"
          f"       {PROGRAM}.py --help", file=sys.stderr)
    sys.exit(2)


def main(argv):
    if argv in (["--help"], ["-h"]):
        print(__doc__.rstrip())
        return 0
    if len(argv) < 2 or any(a.startswith("-") for a in argv[1:]):
        usage()
    if not re.fullmatch(r"0|[1-9][0-9]{0,11}", argv[0]):
        print(f"{PROGRAM}: SOURCE_DATE_EPOCH {rf.quoted(argv[0])} is no "
              "time in seconds", file=sys.stderr)
        usage()
    check = Check(int(argv[0]))
    for path in argv[1:]:
        if os.path.isdir(path):
            check.folder(path)
        elif kind_of(path):
            check.file(path, kind_of(path), rf.quoted(path))
        else:
            check.fail(f"{rf.quoted(path)}: no .deb, .rpm, .tar.gz, .zip, "
                       ".spdx.json or .buildinfo: no way to read its times")
    return 1 if check.failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BrokenPipeError:
        # The listing's reader stopped reading: nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
