#!/usr/bin/python3
"""Puts a folder in another's place in one step, so that the name is never
missing and nothing made beside it is overwritten (Linux's renameat2):

    exchange.py swap NEW TARGET   NEW and TARGET, both there, exchange
                                  their names: TARGET is NEW's, NEW holds
                                  what TARGET was
    exchange.py move NEW TARGET   NEW takes the name TARGET, which must be
                                  free: whatever is made there first stays

Both are on one file system. Nothing changes when either fails, naming the
path and why, with exit status 1; wrong use is exit status 2. SIGINT,
SIGTERM and SIGHUP are ignored while it runs: once begun, it is seen
through.
"""

import ctypes
import errno
import os
import signal
import sys

AT_FDCWD = -100
RENAME_NOREPLACE = 1
RENAME_EXCHANGE = 2


def rename(old, new, flags):
    """renameat2(2) through the C library, or OSError saying why."""
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        renameat2 = libc.renameat2
    except AttributeError:
        raise OSError(errno.ENOSYS, "the C library has no renameat2")
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                          ctypes.c_char_p, ctypes.c_uint]
    if renameat2(AT_FDCWD, os.fsencode(old), AT_FDCWD, os.fsencode(new),
                 flags) != 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number), old, None, new)


def shown(path):
    return path if path.isprintable() else ascii(path)


def why(e, how, new, target):
    """What a failed rename means here."""
    if e.errno == errno.EEXIST or e.errno == errno.ENOTEMPTY:
        return f"{shown(target)} is there already"
    if e.errno == errno.ENOENT:
        return f"{shown(new)} or {shown(target)} is not there"
    if e.errno in (errno.EINVAL, errno.ENOSYS) and how == "swap":
        return (f"the file system of {shown(target)} cannot exchange two "
                "names in one step (renameat2 RENAME_EXCHANGE)")
    if e.errno == errno.EXDEV:
        return f"{shown(new)} and {shown(target)} are on two file systems"
    return f"{shown(new)} to {shown(target)}: {e.strerror}"


def main(argv):
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    usage = __doc__.split("\n\n")[1].rstrip()
    if argv == ["--help"]:
        print(usage)
        return 0
    if len(argv) != 3 or argv[0] not in ("swap", "move"):
        wrong = next((a for a in argv if a.startswith("-")), None)
        print(f"exchange: no option {shown(wrong)}" if wrong else
              "exchange: swap or move, NEW and TARGET", file=sys.stderr)
        print(usage, file=sys.stderr)
        return 2
    how, new, target = argv
    flags = RENAME_EXCHANGE if how == "swap" else RENAME_NOREPLACE
    try:
        rename(new, target, flags)
    except OSError as e:
        print(f"exchange: {why(e, how, new, target)}: nothing changed",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
