#!/usr/bin/env python3
# qpkload-page-bench.py [NATIVE_TREE] [LINES] [CLIENTS]
#
# What the station's page (qpkload --http) costs. Asserts nothing.
# 1. Loading: two qpkloads side by side in the same run, each loading LINES
#    (default 16) receivers (receiver_sim, 115200 baud, a 256 KiB image in
#    255-byte blocks, random order): one serving its page with CLIENTS
#    (default 5) event streams open, read as a browser reads them, the other
#    without a page (the floor). For each: qpkload's CPU per answered block
#    (utime + stime of all its threads, read while it is a zombie) and its
#    slowest line's time; for the page, the bytes and events the streams got.
# 2. Idle: LINES lines whose receivers never start (ptys nobody answers), 10 s
#    after a second to settle, with the page and CLIENTS streams open, beside
#    the same without a page, in the same run: wake-ups a second (context
#    switches of the main thread, and of every thread of the process) and the
#    bytes the streams got.
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

tree = sys.argv[1] if len(sys.argv) > 1 else "build/native"
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 16
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 5
work = os.path.join(tree, "qpkload-page-bench-work")
os.makedirs(work, exist_ok=True)
qpkload = os.path.join(tree, "qpkload/qpkload")
sim = os.path.join(tree, "sim/receiver_sim")
IMAGE = 256 * 1024
IDLE_S = 10.0


def ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid, tid=None):
    total = 0
    for task in [tid] if tid else os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    key, _, value = line.partition(":")
                    if key.endswith("ctxt_switches"):
                        total += int(value)
        except FileNotFoundError:
            pass
    return total


class Stream(threading.Thread):
    """An event stream read as a browser reads it."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.bytes, self.events = port, 0, 0

    def run(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
        while True:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)
            self.events += data.count(b"\nevent: ")


def page_port(err):
    for _ in range(200):
        with open(err) as f:
            m = re.search(r"page is on http://127\.0\.0\.1:(\d+)/", f.read())
        if m:
            return int(m.group(1))
        time.sleep(0.02)
    raise RuntimeError(open(err).read())


def start_station(name, devices, page, extra=()):
    err = os.path.join(work, name + ".err")
    args = [qpkload, "--json", "--log", os.path.join(work, name + ".log")]
    for d in devices:
        args += ["--device", d]
    if page:
        args += ["--http", "127.0.0.1:0"]
    process = subprocess.Popen(args + list(extra) + [os.path.join(work, "image.qpk")],
                               stdout=subprocess.DEVNULL, stderr=open(err, "w"))
    streams = []
    if page:
        port = page_port(err)
        streams = [Stream(port) for _ in range(clients)]
        for s in streams:
            s.start()
    return process, streams


def cpu_at_end(process):
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    cpu = ticks(process.pid)
    process.wait()
    return cpu


def loading():
    sims = {}
    for run in ("page", "floor"):
        for i in range(lines):
            link = os.path.join(work, "%s%d" % (run, i))
            out = open(link + ".out", "w")
            sims[link] = (subprocess.Popen(
                [sim, "--image", os.path.join(work, "image.qpk"), "--create-image", str(IMAGE),
                 "--baud", "115200", "--order", "random", "--link", link, "--max-ms", "200000"],
                stdout=out, stderr=out), link + ".out")
            time.sleep(0.01)
    for link in sims:
        while not os.path.islink(link):
            time.sleep(0.02)
    page, streams = start_station("page", [l for l in sims if os.path.basename(l).startswith("page")], True)
    floor, _ = start_station("floor", [l for l in sims if os.path.basename(l).startswith("floor")], False)
    cpu = {"page": cpu_at_end(page), "floor": cpu_at_end(floor)}
    for process, _ in sims.values():
        process.wait()
    figures = {}
    for run in ("page", "floor"):
        blocks = 0
        for link, (_, out) in sims.items():
            if os.path.basename(link).startswith(run):
                blocks += int(re.search(r"blocks=(\d+)", open(out).read()).group(1))
        seconds = [float(re.search(r'"seconds":([0-9.]+)', l).group(1))
                   for l in open(os.path.join(work, run + ".log")) if '"completed"' in l]
        figures[run] = (cpu[run], blocks, max(seconds), len(seconds))
    time.sleep(0.3)
    got = sum(s.bytes for s in streams), sum(s.events for s in streams)
    minimum = IMAGE * 10 / 115200
    print("| figure | %d lines with the page, %d streams | the floor: %d lines, no page |"
          % (lines, clients, lines))
    print("|---|---|---|")
    print("| qpkload's CPU per answered block | %.1f µs (%.2f s over %d blocks) | %.1f µs "
          "(%.2f s over %d blocks) |" % (figures["page"][0] / figures["page"][1] * 1e6,
                                         figures["page"][0], figures["page"][1],
                                         figures["floor"][0] / figures["floor"][1] * 1e6,
                                         figures["floor"][0], figures["floor"][1]))
    print("| slowest line of %d KiB at 115200 (line-rate minimum %.3f s) | %.3f s (%d loaded) | "
          "%.3f s (%d loaded) |" % (IMAGE // 1024, minimum, figures["page"][2], figures["page"][3],
                                    figures["floor"][2], figures["floor"][3]))
    print("| what the %d streams got | %d bytes, %d events (%.1f events/s a stream) | |"
          % (clients, got[0], got[1], got[1] / clients / max(figures["page"][2], 1)))


def idle():
    results = {}
    runs = [("idle-page", True), ("idle-floor", False)]
    started = {}
    masters = []  # held open, never read: no receiver answers
    for name, page in runs:
        names = []
        for _ in range(lines):
            master, slave = os.openpty()
            masters.append(master)
            names.append(os.ttyname(slave))
            os.close(slave)
        started[name] = start_station(name, names, page, ["--repeat"])
    time.sleep(1.0)
    before = {}
    for name, _ in runs:
        process, streams = started[name]
        before[name] = (switches(process.pid, str(process.pid)), switches(process.pid),
                        ticks(process.pid), sum(s.bytes for s in streams))
    time.sleep(IDLE_S)
    for name, _ in runs:
        process, streams = started[name]
        after = (switches(process.pid, str(process.pid)), switches(process.pid),
                 ticks(process.pid), sum(s.bytes for s in streams))
        results[name] = [(a - b) for a, b in zip(after, before[name])]
        process.send_signal(signal.SIGINT)
        process.wait()
    print()
    print("| %d lines waiting, %g s | with the page, %d streams | the floor: no page |"
          % (lines, IDLE_S, clients))
    print("|---|---|---|")
    page, floor = results["idle-page"], results["idle-floor"]
    print("| main thread's wake-ups a second | %.1f | %.1f |" % (page[0] / IDLE_S, floor[0] / IDLE_S))
    print("| every thread's wake-ups a second | %.1f | %.1f |" % (page[1] / IDLE_S, floor[1] / IDLE_S))
    print("| CPU | %.2f%% of a core | %.2f%% |" % (page[2] / IDLE_S * 100, floor[2] / IDLE_S * 100))
    print("| bytes to the streams | %d | |" % page[3])


loading()
idle()
