#!/usr/bin/python3
"""Stops a tool, or takes its name, as it puts a folder in place, as a
signal or another writer would:

    tests/release-trust/signal-at-swap.py PARENT NAME PREFIX WHEN PID SIGNAL MAKE READY

The tool's scratch is a folder PREFIX* in PARENT, later moved to
PARENT/NAME. WHEN is "signed" (first close of a *.asc in the scratch)
or "swap" (first rename in the scratch or of NAME). Then SIGNAL (TERM,
INT, ...; "-": none) goes to PID, or its group if PID is negative, and
MAKE ("folder", "file", "-") is made at PARENT/NAME. READY is made once
PARENT is watched. Exit 0 once it acted, 3 if WHEN did not come in 300 s.
"""

import os
import signal
import sys

from inotify_events import Watcher

IN_CLOSE_WRITE = 0x08
IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_ISDIR = 0x40000000


def main(parent, name, prefix, when, pid, signame, make, ready):
    watcher = Watcher("signal-at-swap")
    mask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE
    try:
        folders = {watcher.watch(parent, mask): parent}
    except OSError as e:
        sys.exit(f"signal-at-swap: {parent}: {e.strerror}")
    with open(ready, "w"):
        pass
    for number, kind, got in watcher.events(300):
        got = os.fsdecode(got)
        folder = folders.get(number)
        if folder is None:
            continue
        in_scratch = folder != parent
        if kind & IN_CREATE and kind & IN_ISDIR and (
                in_scratch or got.startswith(prefix)):
            # A folder already gone cannot be watched.
            try:
                path = os.path.join(folder, got)
                folders[watcher.watch(path, mask)] = path
            except OSError:
                pass
        elif when == "signed" and kind & IN_CLOSE_WRITE and in_scratch:
            if got.endswith(".asc"):
                break
        elif when == "swap" and kind & (IN_MOVED_FROM | IN_MOVED_TO):
            if in_scratch or got == name:
                break
    if signame != "-":
        number = pid if pid > 0 else -pid
        try:
            if pid > 0:
                os.kill(number, getattr(signal, "SIG" + signame))
            else:
                os.killpg(number, getattr(signal, "SIG" + signame))
        except ProcessLookupError:
            print("signal-at-swap: it had ended")
    target = os.path.join(parent, name)
    try:
        if make == "folder":
            os.mkdir(target)
            with open(os.path.join(target, "made"), "w"):
                pass
        elif make == "file":
            with open(target, "x"):
                pass
        if make != "-":
            print(f"signal-at-swap: made a {make} at {name}")
    except OSError as e:
        print(f"signal-at-swap: no {make} made: {e.strerror}")


if __name__ == "__main__":
    if len(sys.argv) != 9:
        sys.exit(__doc__.split("\n\n")[1].strip())
    main(*sys.argv[1:5], int(sys.argv[5]), *sys.argv[6:])
