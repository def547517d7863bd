"""inotify(7) through the C library, for the tests' watchers that change
a folder under a tool at the moment it acts there."""

import ctypes
import os
import select
import struct
import sys
import time

EVENT = struct.Struct("iIII")


class Watcher:
    def __init__(self, tool):
        """TOOL names the watcher in what it says when inotify fails."""
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            sys.exit(f"{tool}: {os.strerror(ctypes.get_errno())}")

    def watch(self, folder, mask):
        """FOLDER's watch number, or OSError (it is gone, say)."""
        number = self.libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                             mask)
        if number < 0:
            errno = ctypes.get_errno()
            raise OSError(errno, os.strerror(errno), folder)
        return number

    def events(self, seconds):
        """Each event as (watch number, mask, name in bytes), for SECONDS;
        then the watcher ends with exit status 3."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                sys.exit(3)
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                number, mask, _, length = EVENT.unpack_from(data, at)
                name = data[at + EVENT.size:at + EVENT.size + length]
                at += EVENT.size + length
                yield number, mask, name.rstrip(b"\0")
