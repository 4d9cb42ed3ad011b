#!/usr/bin/env python3
"""pty-lines.py DIR FIRST COUNT

Holds COUNT pseudo-terminals, both ends raw, each linked as DIR/lineN for N
from FIRST on, and plays receivers that never start: it only listens. Prints
"ready" once every link is made, then "opened K" each time one more line has
had bytes from the loader (its opening frame: the line opened and its
transfer runs). Ends on SIGTERM or SIGINT, or when its parent goes,
removing its links.
"""
import os
import selectors
import signal
import sys
import tty


def main():
    folder, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    links, lines = [], selectors.DefaultSelector()
    try:
        for n in range(first, first + count):
            master, slave = os.openpty()
            # A fresh pty swallows XON/XOFF and rewrites bytes; the slave end
            # stays open here so that the master never reads as hung up.
            tty.setraw(master)
            tty.setraw(slave)
            link = os.path.join(folder, f"line{n}")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(os.ttyname(slave), link)
            links.append(link)
            lines.register(master, selectors.EVENT_READ, n)
        print("ready", flush=True)
        opened, parent = set(), os.getppid()
        while os.getppid() == parent:
            for key, _ in lines.select(timeout=1):
                os.read(key.fd, 4096)
                if key.data not in opened:
                    opened.add(key.data)
                    print(f"opened {len(opened)}", flush=True)
    finally:
        for link in links:
            os.unlink(link)


if __name__ == "__main__":
    main()
