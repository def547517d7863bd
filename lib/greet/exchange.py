"""Puts a folder in another's place in one step, so that the name is never
missing and nothing made beside it is overwritten (Linux's renameat2):

    greet_python exchange swap|move NEW TARGET      (--help says more)

Nothing changes when it fails, naming the path and why, exit status 1.
"""

import ctypes
import errno
import os
import sys

from greet import cli
from greet.files import quoted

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


def why(e, how, new, target):
    """What a failed rename means here."""
    if e.errno == errno.EEXIST or e.errno == errno.ENOTEMPTY:
        return f"{quoted(target)} is there already"
    if e.errno == errno.ENOENT:
        return f"{quoted(new)} or {quoted(target)} is not there"
    if e.errno in (errno.EINVAL, errno.ENOSYS) and how == "swap":
        return (f"the file system of {quoted(target)} cannot exchange two "
                "names in one step (renameat2 RENAME_EXCHANGE)")
    if e.errno == errno.EXDEV:
        return f"{quoted(new)} and {quoted(target)} are on two file systems"
    return f"{quoted(new)} to {quoted(target)}: {e.strerror}"


def main(argv):
    cli.ignore_signals()
    top = cli.Parser(prog="exchange.py", description=(
        "Puts a folder in another's place in one step (Linux's renameat2).\n"
        "Both are on one file system. Nothing changes when it fails, exit "
        "status 1;\nSIGINT, SIGTERM and SIGHUP are ignored: once begun, it "
        "is seen through."))
    top.add_argument("how", choices=("swap", "move"), metavar="swap|move",
                     help="swap: NEW and TARGET, both there, exchange their "
                     "names (TARGET is NEW's, NEW holds what TARGET was); "
                     "move: NEW takes the name TARGET, which must be free "
                     "(whatever is made there first stays)")
    top.add_argument("new", metavar="NEW")
    top.add_argument("target", metavar="TARGET")
    args = top.parse_args(argv)
    flags = RENAME_EXCHANGE if args.how == "swap" else RENAME_NOREPLACE
    try:
        rename(args.new, args.target, flags)
    except OSError as e:
        print(f"exchange.py: {why(e, args.how, args.new, args.target)}: "
              "nothing changed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    cli.run(main)
