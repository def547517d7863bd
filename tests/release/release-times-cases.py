#!/usr/bin/python3
"""Runs release-times.py on small files made here (.rpm where rpmbuild
is installed), each with one time that is or is not SOURCE_DATE_EPOCH,
and on files it must refuse; each case gives the expected exit and text.

    release-times-cases.py
"""

import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
EPOCH = 1700000000
DOS_EPOCH = (2023, 11, 14, 22, 13, 20)


def gzipped(data, mtime=0):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=mtime) as f:
        f.write(data)
    return out.getvalue()


def tar(*entries, fmt=tarfile.GNU_FORMAT):
    """A tar of (name, mtime, data[, pax headers]) entries."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as archive:
        for name, mtime, data, *pax in entries:
            info = tarfile.TarInfo(name)
            info.mtime, info.size = mtime, len(data)
            info.pax_headers = pax[0] if pax else {}
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def tarball(*entries, mtime=0, **kwargs):
    return gzipped(tar(*entries, **kwargs), mtime)


def ar(*members):
    """A .deb's ar archive of (name, mtime, data) members."""
    out = b"!<arch>\n"
    for name, mtime, data in members:
        out += (f"{name:<16}{mtime:<12}{0:<6}{0:<6}{100644:<8}"
                f"{len(data):<10}`\n").encode() + data
        out += b"\n" if len(data) % 2 else b""
    return out


def deb(member_time=EPOCH, entry_time=EPOCH):
    data = tarball(("./usr/bin/greet", entry_time, b"greet"))
    return ar(("debian-binary", EPOCH, b"2.0\n"),
              ("control.tar.gz", EPOCH, tarball(("./control", EPOCH, b"x"))),
              ("data.tar.gz", member_time, data))


def zipped(date_time=DOS_EPOCH, extra=b"", local_time=None):
    """A zip of one entry; LOCAL_TIME patches its local header's DOS time."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        info = zipfile.ZipInfo("greet/README.md", date_time)
        info.extra = extra
        archive.writestr(info, b"greet")
    data = bytearray(out.getvalue())
    if local_time is not None:
        data[10:12] = local_time.to_bytes(2, "little")
    return bytes(data)


def ut(mtime):
    """Info-ZIP's extended timestamp: its mtime."""
    return b"UT\x05\x00\x01" + mtime.to_bytes(4, "little")


# What rpmbuild makes the package from.
RPM_RECIPE = """Name: t
Version: 1
Release: 1
Summary: t
License: MIT
BuildArch: noarch
%description
t
%install
mkdir -p %{buildroot}/t
touch -d @MTIME %{buildroot}/t/x
%files
/t/x
"""
# Built at EPOCH, gzipped as CPack's are, file times left as they are.
RPM_MACROS = {"use_source_date_epoch_as_buildtime": "1",
              "clamp_mtime_to_source_epoch": "0",
              "_binary_payload": "w9.gzdio", "__os_install_post": "%{nil}",
              "_build_id_links": "none", "_buildhost": "h"}


def rpm(work, mtime):
    """An .rpm of one file, /t/x, whose time is MTIME."""
    top = tempfile.mkdtemp(dir=work)
    with open(os.path.join(top, "t.rpmbuild"), "w") as f:
        f.write(RPM_RECIPE.replace("MTIME", str(mtime)))
    macros = dict(RPM_MACROS, _topdir=top, _tmppath=top)
    done = subprocess.run(["rpmbuild", "-bb", "--quiet", *(
        arg for name, value in macros.items()
        for arg in ("--define", f"{name} {value}")), "t.rpmbuild"],
        cwd=top, capture_output=True, text=True, errors="backslashreplace",
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
    if done.returncode != 0:
        sys.exit(f"FAIL: rpmbuild made no package:\n{done.stderr}")
    with open(os.path.join(top, "RPMS", "noarch", "t-1-1.noarch.rpm"),
              "rb") as f:
        return f.read()


def rpm_cases(work):
    """The .rpm cases, if rpmbuild exists; the last two run with an empty
    PATH folder, so no rpm is found."""
    if not shutil.which("rpmbuild"):
        print("SKIP: the .rpm cases: no rpmbuild")
        return []
    good, old = rpm(work, EPOCH), rpm(work, EPOCH - 1)
    empty = tempfile.mkdtemp(dir=work)
    return [
        ("an .rpm all at the epoch", EPOCH, {"a.rpm": good}, 0, None),
        ("an .rpm's FILEMTIMES", EPOCH, {"a.rpm": old},
         1, "a.rpm: header: /t/x: FILEMTIMES 1699999999"),
        ("an .rpm read without rpm: its payload still read", EPOCH,
         {"a.rpm": old}, 1, "a.rpm: payload: ./t/x: mtime 1699999999", empty),
        ("an .rpm read without rpm says so", EPOCH, {"a.rpm": good},
         0, "a.rpm: header: no rpm here", empty),
    ]


# name, epoch, files {name: bytes}, exit status, stderr text (None: none).
CASES = [
    ("a tarball all at the epoch", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b"x"))}, 0, None),
    ("a gzip header at the epoch", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b"x"), mtime=EPOCH)}, 0, None),
    ("a tar entry older than the epoch", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b""), ("a/c", EPOCH - 1, b""))},
     1, "a.tar.gz: a/c: mtime 1699999999"),
    ("a gzip header's time", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b""), mtime=EPOCH - 1)},
     1, "a.tar.gz: gzip mtime 1699999999"),
    ("a pax header's atime", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b"", {"atime": "1699999999.5"}),
                          fmt=tarfile.PAX_FORMAT)},
     1, "a.tar.gz: a/b: atime 1699999999.5000000"),
    ("a pax header's mtime, to a fraction", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b"", {"mtime": "1700000000.25"}),
                          fmt=tarfile.PAX_FORMAT)},
     1, "a.tar.gz: a/b: mtime 1700000000.2500000"),
    ("a gzipped entry's own time", EPOCH,
     {"a.tar.gz": tarball(("a/b.gz", EPOCH, gzipped(b"x", EPOCH - 1)))},
     1, "a.tar.gz: a/b.gz: gzip mtime 1699999999"),
    ("a control character in a name, escaped", EPOCH,
     {"a.tar.gz": tarball(("a/\x1b[2Jb", EPOCH - 1, b""))},
     1, "'a/\\x1b[2Jb': mtime 1699999999"),
    ("a .deb all at the epoch", EPOCH, {"a.deb": deb()}, 0, None),
    ("a .deb's ar member's time", EPOCH, {"a.deb": deb(member_time=0)},
     1, "a.deb: ar data.tar.gz: mtime 0"),
    ("a .deb's data entry's time", EPOCH, {"a.deb": deb(entry_time=1)},
     1, "a.deb: data.tar.gz: ./usr/bin/greet: mtime 1 "),
    ("a zip at the epoch, UTC", EPOCH,
     {"a.zip": zipped(extra=ut(EPOCH))}, 0, None),
    ("a zip whose local DOS time is not its central one", EPOCH,
     {"a.zip": zipped(local_time=0)}, 1, "greet/README.md: local DOS time"),
    ("a zip's extended timestamp", EPOCH,
     {"a.zip": zipped(extra=ut(EPOCH + 1))}, 1, "central UT mtime 1700000001"),
    ("an odd epoch, which a DOS time has no step for", EPOCH - 1,
     {"a.zip": zipped()}, 0, None),
    ("a bill of materials' creation time", EPOCH,
     {"a.spdx.json": b'{"creationInfo": {"created": "2023-11-14T22:13:21Z"}}'},
     1, "a.spdx.json: creationInfo: created 1700000001"),
    ("a tarball cut short", EPOCH,
     {"a.tar.gz": tarball(("a/b", EPOCH, b"x"))[:-9]},
     1, "a.tar.gz: compressed data cut short"),
    ("a .deb that is no ar archive", EPOCH,
     {"a.deb": b"!<arch>\ndebian-binary   x"}, 1, "a.deb: no ar member"),
    ("an .rpm that is no rpm", EPOCH, {"a.rpm": b"\xed\xab\xee\xdb" * 30},
     1, "a.rpm: no signature header"),
    ("a file of no kind it reads", EPOCH, {"a.txt": b""},
     1, "a.txt: no .deb"),
]


def run(args, cwd, path=None):
    env = dict(os.environ, **({"PATH": path} if path else {}))
    return subprocess.run([sys.executable, os.path.join(HERE,
                                                        "release-times.py"),
                           *args], cwd=cwd, capture_output=True, text=True,
                          errors="backslashreplace", env=env)


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        cases = CASES + rpm_cases(work)
        for number, (name, epoch, files, status, said, *path) in \
                enumerate(cases):
            folder = os.path.join(work, str(number))
            os.mkdir(folder)
            for file, data in files.items():
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(data)
            done = run([str(epoch), *files], folder, *path)
            wrong = []
            if done.returncode != status:
                wrong.append(f"exit status {done.returncode}, not {status}")
            if said is not None and said not in done.stderr:
                wrong.append(f"no '{said}' said")
            if "Traceback" in done.stderr or "\x1b" in done.stdout + \
                    done.stderr:
                wrong.append("a traceback, or a control character printed")
            if wrong:
                failed += 1
                print(f"FAIL: {name}: {'; '.join(wrong)}\n{done.stdout}"
                      f"{done.stderr}", file=sys.stderr)
        # Wrong use exits 2 with usage; --help goes to standard output.
        for args, status in (([], 2), (["17x", "a.deb"], 2),
                             (["1", "--x", "a.deb"], 2), (["--help"], 0)):
            done = run(args, work)
            out = done.stdout if status == 0 else done.stderr
            if done.returncode != status or "SOURCE_DATE_EPOCH" not in out:
                failed += 1
                print(f"FAIL: release-times.py {' '.join(args)}: exit status "
                      f"{done.returncode}, not {status}\n{done.stdout}"
                      f"{done.stderr}", file=sys.stderr)
    print(f"{len(cases) + 4 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
