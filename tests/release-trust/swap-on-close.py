#!/usr/bin/python3
"""Changes a folder under a tool reading it, as another writer would:
once DIR/NAME has been closed N times, renames each file of SWAPS (on
the same file system) over DIR's file of that name.

    tests/release-trust/swap-on-close.py DIR NAME N SWAPS READY

READY is made once DIR is watched. Exit 0 once swapped, 3 if NAME was
not closed N times within 600 s.
"""

import os
import sys

from inotify_events import Watcher

IN_CLOSE_WRITE = 0x08
IN_CLOSE_NOWRITE = 0x10


def main(folder, name, count, swaps, ready):
    watcher = Watcher("swap-on-close")
    try:
        watcher.watch(folder, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)
    except OSError as e:
        sys.exit(f"swap-on-close: {e.strerror}")
    with open(ready, "w"):
        pass
    target = os.fsencode(name)
    closes = 0
    for _, _, closed in watcher.events(600):
        closes += closed == target
        if closes >= count:
            break
    for swap in sorted(os.listdir(swaps)):
        os.rename(os.path.join(swaps, swap), os.path.join(folder, swap))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[1].strip())
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
