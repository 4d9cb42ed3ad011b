#!/usr/bin/env python3
"""qpkload-http.py NATIVE_TREE ROW: the page's server against hostile and
wrong clients while a station loads (qpkload --http): oversized requests and
headers, a slowloris client, 200 connections at once, paths that try to leave
the table (.., %00, %2e), methods that are not allowed, and commands without,
with a wrong and with the right token. A run's files stay in
NATIVE_TREE/qpkload-http/ROW."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_lib import Station  # noqa: E402

ROWS = ["limits", "paths_methods", "token", "quiet"]
if sys.argv[1:] == ["--list"]:
    print("\n".join(ROWS))
    sys.exit(0)
tree, row = sys.argv[1], sys.argv[2]
station = Station(tree, os.path.join(tree, "qpkload-http", row))


def raw(request, source="127.0.0.1", wait=5.0):
    """Sends REQUEST (bytes) as it is; the answer's status line, or what happened."""
    s = socket.create_connection(("127.0.0.1", station.port), timeout=wait,
                                 source_address=(source, 0))
    try:
        s.sendall(request)
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.split(b"\r\n")[0].decode("latin-1") or "closed"
    except (ConnectionResetError, BrokenPipeError):
        return "reset"
    except socket.timeout:
        return "timeout"
    finally:
        s.close()


def loads_went_on(lines):
    """Every simulator loaded its image byte-exact, and the log says so."""
    for name in lines:
        sim = station.sims[name]
        try:
            sim.wait(60)
        except Exception:
            pass
        station.check(sim.returncode == 0, "%s: the receiver got its image byte-exact "
                      "(simulator status %s)" % (name, sim.returncode))
    outcomes = sorted(r["outcome"] for r in station.records())
    station.check(outcomes == ["completed"] * len(lines), "the log's outcomes: %s" % outcomes)


def limits():
    # A 64 KiB image at 115200 baud: about 6 s of load under the attacks.
    station.start_sim("line0", "--baud", "115200")
    station.start_qpkload(["line0"])
    station.wait_for(lambda: station.snapshot()["lines"][0]["state"] == "loading", 10)
    # A connection that says nothing, looked at again at the end.
    silent = socket.create_connection(("127.0.0.1", station.port), source_address=("127.0.0.5", 0))
    silent_since = time.monotonic()

    big_header = b"GET /api/station HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 40000 + b"\r\n\r\n"
    answer = raw(big_header)
    station.check(answer.startswith("HTTP/1.1 431") or answer in ("reset", "closed"),
                  "a 40 KB header: %s" % answer)
    long_line = b"GET /" + b"a" * 40000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"
    answer = raw(long_line)
    station.check(answer.split(" ")[1:2] in (["414"], ["431"]) or answer in ("reset", "closed"),
                  "a 40 KB request line: %s" % answer)
    many = b"GET /api/station HTTP/1.1\r\nHost: x\r\n" + b"X-A: b\r\n" * 5000 + b"\r\n"
    answer = raw(many)
    station.check(answer.startswith("HTTP/1.1 431") or answer in ("reset", "closed"),
                  "5000 headers: %s" % answer)
    body = b"POST /api/lines/0/stop HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"
    answer = raw(body + b"x" * 1000000)
    station.check(answer.startswith("HTTP/1.1 413") or answer in ("reset", "closed"),
                  "a POST of 1 MB: %s" % answer)

    # Slowloris: as many connections as one address may hold, each sending a
    # header byte a second and never ending its request.
    slow = []
    for _ in range(8):
        s = socket.create_connection(("127.0.0.1", station.port), source_address=("127.0.0.3", 0))
        s.sendall(b"GET /api/station HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        slow.append(s)
    stop = threading.Event()

    def drip():
        while not stop.wait(1):
            for s in slow:
                try:
                    s.sendall(b"a")
                except OSError:
                    pass
    dripper = threading.Thread(target=drip)
    dripper.start()
    time.sleep(2.5)
    started = time.monotonic()
    status, _, _ = station.request("GET", "/api/station", source="127.0.0.4")
    took = time.monotonic() - started
    station.check(status == 200 and took < 1, "beside 8 slowloris connections, another address "
                  "is answered (%s in %.3f s)" % (status, took))
    ninth = raw(b"GET /api/station HTTP/1.1\r\nHost: x\r\n\r\n", source="127.0.0.3")
    station.check(ninth in ("reset", "closed"),
                  "a ninth connection from the slowloris' address is refused: %s" % ninth)
    stop.set()
    dripper.join()
    for s in slow:
        s.close()

    # 200 connections at once, from 200 addresses, each a whole request.
    results = []
    lock = threading.Lock()

    def one(i):
        try:
            status, _, _ = station.request("GET", "/api/station", source="127.0.1.%d" % (i + 10),
                                           timeout=10)
            outcome = str(status)
        except (ConnectionResetError, BrokenPipeError, ConnectionRefusedError):
            outcome = "refused"
        except Exception as e:
            outcome = type(e).__name__
        with lock:
            results.append(outcome)
    started = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    counts = {k: results.count(k) for k in set(results)}
    station.check(set(counts) <= {"200", "refused", "RemoteDisconnected"} and counts.get("200", 0) >= 32,
                  "200 connections at once, each answered or refused, none left hanging: %s in %.2f s"
                  % (counts, took))
    status, _, _ = station.request("GET", "/api/station")
    station.check(status == 200, "and the server answers right after: %s" % status)
    # No token configured: a command is refused whatever it carries.
    status, _, _ = station.request("POST", "/api/lines/0/stop",
                                   headers={"Authorization": "Bearer anything"})
    station.check(status == 403, "a command to a read-only page: %s" % status)
    loads_went_on(["line0"])
    silent.settimeout(max(1.0, silent_since + 20 - time.monotonic()))
    try:
        closed = silent.recv(1) == b""
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        closed = False
    station.check(closed and time.monotonic() - silent_since >= 14,
                  "a connection that says nothing is closed after its 15 s (%.1f s)"
                  % (time.monotonic() - silent_since))
    silent.close()


def paths_methods():
    station.start_sim("line0", "--baud", "115200")
    station.start_qpkload(["line0"])
    cases = [
        ("GET", "/", 200), ("GET", "/station.html", 200), ("GET", "/station.js", 200),
        ("GET", "/station.css", 200), ("GET", "/api/station", 200), ("GET", "/api/units", 200),
        ("GET", "/api/units?after=0", 200), ("GET", "/api/units?after=-1", 400),
        ("GET", "/api/units?after=1e3", 400), ("HEAD", "/api/events", 200),
        ("GET", "/log.jsonl", 200), ("GET", "/log.csv", 200),
        ("GET", "/../etc/passwd", 404), ("GET", "/%2e%2e/etc/passwd", 404),
        ("GET", "/%2E%2E%2Fetc%2Fpasswd", 404), ("GET", "/station.html%00", 404),
        ("GET", "/station.js%00.png", 404), ("GET", "/%73tation.js", 404),
        ("GET", "//etc/passwd", 404), ("GET", "/./station.js", 404), ("GET", "/api/station/", 404),
        ("GET", "/STATION.HTML", 404), ("GET", "/qpkload/http/page/station.js", 404),
        ("GET", "/api/lines/0/../../station", 405), ("GET", "/api/lines/0/stop", 405),
        ("PUT", "/", 405), ("DELETE", "/api/station", 405), ("OPTIONS", "/", 405),
        ("PATCH", "/station.js", 405), ("POST", "/api/station", 405), ("POST", "/", 405),
        ("POST", "/api/events", 405), ("PUT", "/api/lines/0/stop", 405),
        ("POST", "/api/lines/0/../0/stop", 403), ("PUT", "/nowhere", 404),
    ]
    for method, path, expected in cases:
        status, headers, body = station.request(method, path)
        allow = headers.get("Allow", "")
        good = status == expected
        if expected == 405:
            good = good and allow in ("GET, HEAD", "POST")
        good = good and headers.get("X-Content-Type-Options") == "nosniff" and \
            "default-src 'none'" in headers.get("Content-Security-Policy", "")
        if path.startswith("/station.js") and status == 200:
            good = good and headers.get("Content-Type", "").startswith("text/javascript")
        if method == "HEAD":
            good = good and body == b""
        station.check(good, "%-7s %-32s %s%s" % (method, path, status,
                                                 " Allow: " + allow if allow else ""))
    # The one path /etc/passwd would have come from is not there at all.
    status, _, body = station.request("GET", "/../../../../etc/passwd")
    station.check(b"root:" not in body, "no file of the system is ever served (%s)" % status)
    loads_went_on(["line0"])


def token():
    token_file = os.path.join(station.work, "token")
    with open(token_file, "w") as f:
        f.write("correct-horse-battery-staple\n")
    os.chmod(token_file, 0o644)
    station.start_sim("line0", "--baud", "115200", "--units", "2")
    station.start_sim("line1", "--baud", "115200")
    try:
        station.start_qpkload(["line0", "line1"], token_file=token_file)
        refused = False
    except RuntimeError:
        refused = station.qpkload.wait(5) == 2
    station.check(refused, "a token file that others may read is refused (status 2): " +
                  open(station.err_path).read().strip().splitlines()[-1])
    os.chmod(token_file, 0o600)
    station.start_qpkload(["line0", "line1"], token_file=token_file)
    station.wait_for(lambda: all(l["state"] == "loading" for l in station.snapshot()["lines"]), 10)
    station.check(station.snapshot()["control"] is True, "the snapshot says control is on")
    cases = [
        ({}, 401, "no token"),
        ({"Authorization": "Bearer correct-horse-battery-stapl"}, 401, "a token one byte short"),
        ({"Authorization": "Bearer correct-horse-battery-staplf"}, 401, "a wrong last byte"),
        ({"Authorization": "Basic Y29ycmVjdA=="}, 401, "another scheme"),
        ({"X-Qpkload-Token": "wrong"}, 401, "a wrong X-Qpkload-Token"),
    ]
    for headers, expected, what in cases:
        status, _, _ = station.request("POST", "/api/lines/0/stop", headers=headers)
        station.check(status == expected, "POST stop with %s: %s" % (what, status))
    status, _, _ = station.request("POST", "/api/lines/0/stop?token=correct-horse-battery-staple")
    station.check(status == 401, "a token in the URL is not taken: %s" % status)
    time.sleep(0.5)
    lines = station.snapshot()["lines"]
    station.check([l["state"] for l in lines] == ["loading", "loading"],
                  "after the refused commands both lines still load: %s"
                  % [l["state"] for l in lines])
    status, _, _ = station.request("POST", "/api/lines/7/stop",
                                   headers={"Authorization": "Bearer correct-horse-battery-staple"})
    station.check(status == 404, "a line that is not there: %s" % status)
    status, _, _ = station.request("POST", "/api/lines/0/stop",
                                   headers={"Authorization": "Bearer correct-horse-battery-staple"})
    station.check(status == 202, "POST stop with the right token: %s" % status)
    stopped = station.wait_for(lambda: station.snapshot()["lines"][0]["state"] == "stopped", 3)
    other = station.snapshot()["lines"][1]["state"]
    station.check(stopped and other == "loading", "line0 stopped, line1 still loading (%s)" % other)
    status, _, _ = station.request("POST", "/api/lines/0/start",
                                   headers={"X-Qpkload-Token": "correct-horse-battery-staple"})
    station.check(status == 202, "POST start with the right token: %s" % status)
    # The receiver that was cut off is still there and asks again: it is loaded.
    again = station.wait_for(lambda: station.snapshot()["lines"][0]["state"] in
                             ("waiting", "loading"), 3)
    station.check(again, "line0 loads again: %s" % station.snapshot()["lines"][0]["state"])
    station.sims["line1"].wait(30)
    status = station.stop_qpkload()
    # Ctrl-C is the main thread's alone, whatever the server's threads do.
    station.check(status == 15, "after Ctrl-C qpkload ended by itself, with the stopped "
                  "unit's status: %s" % status)
    outcomes = [(r["device"].rsplit("/", 1)[1], r["outcome"]) for r in station.records()]
    station.check(("line0", "stopped") in outcomes and ("line1", "completed") in outcomes,
                  "the log: %s" % outcomes)
    said = open(station.err_path).read() + open(os.path.join(station.work, "qpkload.out")).read()
    station.check("correct-horse" not in said and "staplf" not in said,
                  "no token, right or wrong, is in qpkload's output")


def quiet():
    """A station where nothing changes: its stream says nothing but a
    keep-alive comment every 20 s."""
    station.start_sim("line0", "--start-delay-ms", "600000")  # a receiver that never starts
    station.start_qpkload(["line0"])
    station.wait_for(lambda: station.snapshot()["lines"][0]["state"] == "waiting", 10)
    s = socket.create_connection(("127.0.0.1", station.port))
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
    opened = time.monotonic()
    got = []  # (seconds since opened, bytes)
    s.settimeout(0.5)
    while time.monotonic() - opened < 26:
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        got.append((time.monotonic() - opened, data))
    s.close()
    first = b"".join(d for t, d in got if t < 1)
    later = [(round(t, 1), d) for t, d in got if t >= 1]
    station.check(b"event: snapshot" in first, "the stream begins with a snapshot")
    # Chunked: the comment comes in one chunk, its size line around it.
    keep_alive = [t for t, d in later if b": keep-alive" in d]
    others = [d for t, d in later if b": keep-alive" not in d]
    # The keep-alive's clock is the server's: its first within 20 s, then one each 20 s.
    gaps = [b - a for a, b in zip(keep_alive, keep_alive[1:])]
    station.check(keep_alive and keep_alive[0] <= 21 and all(19 <= g <= 21 for g in gaps) and
                  not others, "then nothing but a keep-alive every 20 s: at %s s; anything "
                  "else: %s" % (keep_alive, others))


try:
    {"limits": limits, "paths_methods": paths_methods, "token": token, "quiet": quiet}[row]()
finally:
    station.end()
print("%s: %d failed" % (row, station.failures))
sys.exit(1 if station.failures else 0)
