#!/usr/bin/python3
"""Changes a folder under a tool that reads it, as someone else who can
write there would: once the file NAME in DIR has been closed N times, each
file of SWAPS, a folder on the same file system, is renamed over DIR's file
of that name, at once.

    tests/swap-on-close.py DIR NAME N SWAPS READY

READY is made once DIR is watched (inotify, through the C library).
Exit status: 0 once the files are swapped in, 3 when NAME was not closed N
times within 600 s.
"""

import ctypes
import os
import select
import struct
import sys
import time

IN_CLOSE_WRITE = 0x08
IN_CLOSE_NOWRITE = 0x10
EVENT = struct.Struct("iIII")


def main(folder, name, count, swaps, ready):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(
            fd, os.fsencode(folder), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0:
        sys.exit(f"swap-on-close: {os.strerror(ctypes.get_errno())}")
    with open(ready, "w"):
        pass
    target = os.fsencode(name)
    closes = 0
    deadline = time.monotonic() + 600
    while closes < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            sys.exit(3)
        events = os.read(fd, 65536)
        at = 0
        while at < len(events):
            _, _, _, length = EVENT.unpack_from(events, at)
            event_name = events[at + EVENT.size:at + EVENT.size + length]
            at += EVENT.size + length
            closes += event_name.rstrip(b"\0") == target
    for swap in sorted(os.listdir(swaps)):
        os.rename(os.path.join(swaps, swap), os.path.join(folder, swap))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[1].strip())
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
