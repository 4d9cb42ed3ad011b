#!/usr/bin/env python3
# station-idle.py QPKLOAD [DEVICES] [SECONDS]
#
# What a station costs while every line waits for its receiver: one qpkload
# with DEVICES (default 16) lines on pseudo-terminals nobody answers, for
# SECONDS (default 10) after a second to settle, once with its live lines on
# a terminal of 40 rows, once on a terminal of 8 rows (fewer than the lines),
# once with --json into a pipe. For each: how often its main thread woke (its
# context switches), the bytes it sent to its output, and its CPU (utime +
# stime of all its threads) as a share of a core. Asserts nothing.
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

qpkload = sys.argv[1]
devices = int(sys.argv[2]) if len(sys.argv) > 2 else 16
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
SETTLE_S = 1.0


def main_thread_switches(pid):
    counts = {}
    with open(f"/proc/{pid}/task/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key.endswith("ctxt_switches"):
                counts[key] = int(value)
    return sum(counts.values())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def drain(fd, until):
    """Reads what fd gives until the time until; the bytes read."""
    total = 0
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return total
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return total
            if not chunk:
                return total
            total += len(chunk)


def run(label, firmware, lines, output, rows=0):
    if output == "terminal":
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 120, 0, 0))
        options = []
    else:
        master, slave = os.pipe()
        options = ["--json"]
    process = subprocess.Popen(
        [qpkload, "--repeat", *options, "--device", ",".join(lines), firmware],
        stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL,
        env=dict(os.environ, LC_ALL="C.UTF-8"))
    os.close(slave)
    drain(master, time.monotonic() + SETTLE_S)
    switches, cpu, start = main_thread_switches(process.pid), cpu_seconds(process.pid), time.monotonic()
    sent = drain(master, start + seconds)
    elapsed = time.monotonic() - start
    switches = main_thread_switches(process.pid) - switches
    cpu = cpu_seconds(process.pid) - cpu
    process.send_signal(signal.SIGINT)
    drain(master, time.monotonic() + 1.0)
    process.wait(timeout=10)
    os.close(master)
    print(f"  {label}: main thread woke {switches / elapsed:.1f} times/s, "
          f"{sent / elapsed:.0f} B/s to its output, {100 * cpu / elapsed:.2f}% of a core")


with tempfile.TemporaryDirectory() as folder:
    firmware = os.path.join(folder, "firmware.qpk")
    with open(firmware, "wb") as f:
        f.write(os.urandom(65536))
    # The receivers' ends, held open and never read: no receiver starts.
    # Each line's own end is closed at once, so that a bed of 512 lines fits
    # in the usual soft limit of 1,024 descriptors as qpkload must.
    ends, lines = [], []
    for _ in range(devices):
        master, slave = os.openpty()
        lines.append(os.ttyname(slave))
        os.close(slave)
        ends.append(master)
    print(f"qpkload idle: {devices} lines waiting for receivers that never start, "
          f"{seconds:.0f} s each (watchdog tick 1.6 s)")
    run("live lines, 40-row terminal", firmware, lines, "terminal", rows=40)
    run("live lines, 8-row terminal", firmware, lines, "terminal", rows=8)
    run("JSON to a pipe", firmware, lines, "json")
    for master in ends:
        os.close(master)
