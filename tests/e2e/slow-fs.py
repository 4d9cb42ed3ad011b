#!/usr/bin/python3
"""slow-fs.py BACKING MOUNTPOINT DELAY_MS RECORD

A FUSE file system over the folder BACKING, mounted at MOUNTPOINT, whose
every write and every sync takes DELAY_MS, as a slow SD card's or a
network disk's: RECORD gets one line for each ("write BYTES", "fsync").
Runs until it is unmounted (fusermount3 -u MOUNTPOINT). Debian's
python3-fuse, under Debian's own Python.
"""
import errno
import os
import sys
import time

import fuse

fuse.fuse_python_api = (0, 2)


class SlowFs(fuse.Fuse):
    def __init__(self, backing, delay_s, record, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.backing, self.delay_s = backing, delay_s
        self.record = open(record, "a", buffering=1)

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path):
        return os.lstat(self.real(path))

    def readdir(self, path, offset):
        for name in [".", ".."] + os.listdir(self.real(path)):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        os.close(os.open(self.real(path), flags & ~(os.O_CREAT | os.O_EXCL | os.O_TRUNC)))
        return 0

    def create(self, path, flags, mode):
        os.close(os.open(self.real(path), os.O_CREAT | os.O_WRONLY, mode))
        return 0

    def read(self, path, size, offset):
        with open(self.real(path), "rb") as f:
            f.seek(offset)
            return f.read(size)

    def write(self, path, buf, offset):
        time.sleep(self.delay_s)
        fd = os.open(self.real(path), os.O_WRONLY)
        try:
            written = os.pwrite(fd, buf, offset)
        finally:
            os.close(fd)
        self.record.write(f"write {written}\n")
        return written

    def truncate(self, path, size):
        os.truncate(self.real(path), size)

    def fsync(self, path, datasync):
        time.sleep(self.delay_s)
        self.record.write("fsync\n")
        return 0

    def unlink(self, path):
        os.unlink(self.real(path))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    backing, mountpoint, delay_ms, record = sys.argv[1:]
    fs = SlowFs(os.path.abspath(backing), int(delay_ms) / 1000.0, record,
                usage=__doc__, dash_s_do="setsingle")
    fs.fuse_args.mountpoint = mountpoint
    fs.fuse_args.setmod("foreground")
    fs.multithreaded = False
    fs.main()


if __name__ == "__main__":
    main()
