#!/usr/bin/python3
"""qpkload-mqtt.py NATIVE_TREE ROW [--pipe]

A station's unit records to a real broker (Debian's mosquitto on 127.0.0.1,
a free port, a configuration and a store of the row's own) through
qpkload --mqtt, while the broker or qpkload goes down. A subscriber with a
persistent session (paho, QoS 1) counts what arrives on PREFIX/units; in
every row the records it holds, less duplicates by their id, are exactly
the log's records: none missing, none invented.

--pipe runs the row through the pipe qpkload had before it published
itself (qpkload --json | mosquitto_pub -q 1 -l), to show what it loses;
the rows it supports say so.

A row's files stay in NATIVE_TREE/qpkload-mqtt/ROW until it runs again.
"""
import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

import paho.mqtt.client as mqtt

PREFIX = "factory/line1"
TOPIC = PREFIX + "/units"  # the pipe's: PREFIX/events
IMAGE_SIZE = "16K"  # 1.4 s a unit at 115200 baud
EXIT_STOPPED = 15


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure(f"waited {seconds} s for {what}")


class Broker:
    """mosquitto with a store of its own, so that a stop and a start keep
    the subscriber's session and what waits for it."""

    def __init__(self, base, port, extra=""):
        self.base, self.port, self.process = base, port, None
        self.conf = os.path.join(base, "mosquitto.conf")
        listener = extra or f"listener {port} 127.0.0.1\nallow_anonymous true\n"
        with open(self.conf, "w") as f:
            # As root, mosquitto would become the user mosquitto, who may not
            # write the row's folder.
            f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                    f"persistence true\npersistence_location {base}/\n"
                    f"log_dest file {base}/broker.log\nlog_type all\n{listener}")

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False
        wait_for("the broker to listen", listening, 10)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()  # it saves its store as it ends
            self.process.wait(10)
        self.process = None


class Subscriber:
    """PREFIX/units at QoS 1 in a persistent session: what a broker holds
    for it while it is away comes when it is back."""

    def __init__(self, port, tls_ca=None, auth=None):
        self.records, self.lock = [], threading.Lock()
        self.client = mqtt.Client(client_id="qpkload-test-subscriber", clean_session=False,
                                  protocol=mqtt.MQTTv311)
        if auth:
            self.client.username_pw_set(*auth)
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        self.client.reconnect_delay_set(1, 2)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(TOPIC, qos=1)
        self.client.on_message = self._message
        self.client.connect_async("127.0.0.1", port)
        self.client.loop_start()

    def _message(self, client, userdata, message):
        with self.lock:
            self.records.append(message.payload.decode())

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()

    def held(self):
        with self.lock:
            return list(self.records)


class Row:
    def __init__(self, tree, name, pipe):
        self.tree, self.name, self.pipe = tree, name, pipe
        self.base = os.path.join(tree, "qpkload-mqtt", name)
        subprocess.run(["rm", "-rf", self.base], check=True)
        os.makedirs(self.base)
        self.sim_exe = os.path.join(tree, "sim", "receiver_sim")
        self.qpkload = os.path.join(tree, "qpkload", "qpkload")
        self.image = os.path.join(self.base, "firmware.qpk")
        self.log = os.path.join(self.base, "units.jsonl")
        self.port = free_port()
        self.sims, self.stations, self.runs = [], [], 0
        self.brokers, self.subscriber = [], None

    def say(self, text):
        print(f"[{self.name}] {text}", flush=True)

    def broker(self, extra=""):
        broker = Broker(self.base, self.port, extra)
        self.brokers.append(broker)
        return broker

    def start_sims(self, lines, units, gap_ms=300):
        """lines receivers' lines, units one after another on each; the
        first makes the image, the others read it."""
        links = []
        for k in range(len(self.sims), len(self.sims) + lines):
            link = os.path.join(self.base, f"tty{k}")
            create = ["--create-image", IMAGE_SIZE] if not os.path.exists(self.image) else []
            out = open(os.path.join(self.base, f"sim{k}.out"), "w")
            sim = subprocess.Popen(
                [self.sim_exe, "--image", self.image, *create, "--link", link, "--baud",
                 "115200", "--units", str(units), "--unit-gap-ms", str(gap_ms),
                 "--order", "random", "--hold-ms", "3000", "--max-ms", "240000"],
                stdout=out, stderr=subprocess.STDOUT)
            wait_for("the simulator's link", lambda: os.path.islink(link), 10)
            self.sims.append(sim)
            links.append(link)
        return links

    def start_station(self, links, mqtt_args=None, expect_usage=False):
        self.runs += 1
        run = self.runs
        args = [self.qpkload, "--repeat", "--json", "--log", self.log,
                "--device", ",".join(links)]
        err = open(os.path.join(self.base, f"qpkload{run}.err"), "w")
        out_path = os.path.join(self.base, f"qpkload{run}.jsonl")
        if self.pipe:
            station = subprocess.Popen(
                f"{' '.join(args)} {self.image} | tee {out_path} | mosquitto_pub -h 127.0.0.1 "
                f"-p {self.port} -t {PREFIX}/events -q 1 -l",
                shell=True, stderr=err, start_new_session=True)
        else:
            mqtt_args = mqtt_args if mqtt_args is not None else [
                "--mqtt", f"mqtt://127.0.0.1:{self.port}/{PREFIX}"]
            station = subprocess.Popen(args + mqtt_args + [self.image],
                                       stdout=open(out_path, "w"), stderr=err,
                                       start_new_session=True)
        self.stations.append(station)
        self.say(f"qpkload run {run} on {len(links)} lines")
        return station

    def stop_station(self, station, seconds=5):
        """Ctrl-C; every unit completed, so qpkload ends with 0."""
        os.killpg(station.pid, signal.SIGINT)
        started = time.monotonic()
        try:
            station.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"qpkload still runs {seconds} s after Ctrl-C")
        if station.returncode != 0 and not self.pipe:
            raise Failure(f"qpkload ended with {station.returncode}: {self.stderr(self.runs)!r}")
        return time.monotonic() - started

    def records(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def wait_units(self, count, seconds):
        wait_for(f"{count} records in the log", lambda: len(self.records()) >= count, seconds)

    def wait_sims(self, seconds=60):
        for sim in self.sims:
            if sim.wait(seconds) != 0:
                raise Failure(f"a simulator ended with {sim.returncode}")

    def stderr(self, run):
        with open(os.path.join(self.base, f"qpkload{run}.err")) as f:
            return f.read()

    def events(self, run):
        with open(os.path.join(self.base, f"qpkload{run}.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]

    def expect_notice(self, run, state, text, times=1):
        """Said once (each time it happens) on stderr and as a broker event."""
        said = self.stderr(run).count(text)
        events = [e for e in self.events(run) if e.get("event") == "broker"
                  and e.get("state") == state]
        if said != times or len(events) != times:
            raise Failure(f"run {run}: \"{text}\" said {said} times on stderr and "
                          f"{len(events)} {state} events: {self.stderr(run)!r}")

    def check_delivery(self, seconds=20):
        """The subscriber's records less duplicates are the log's records."""
        logged = self.records()
        ids = [json.loads(r)["id"] for r in logged]
        if len(set(ids)) != len(ids):
            raise Failure("two records of the log share an id")

        def complete():
            return set(self.subscriber.held()) >= set(logged)
        try:
            wait_for("every record at the subscriber", complete, seconds)
        except Failure:
            pass
        received = self.subscriber.held()
        unique = {json.loads(r)["id"]: r for r in received}
        missing = set(logged) - set(unique.values())
        invented = set(unique.values()) - set(logged)
        self.say(f"published (the log) {len(logged)}, received {len(received)}, "
                 f"duplicates {len(received) - len(unique)}, missing {len(missing)}, "
                 f"invented {len(invented)}")
        if missing or invented or not logged:
            raise Failure(f"{len(missing)} records missing, {len(invented)} invented")

    def wait_caught_up(self, seconds):
        """The cursor at the log's end: every record acknowledged."""
        wait_for("the broker to acknowledge every record",
                 lambda: self.pipe or self.cursor() == os.path.getsize(self.log), seconds)

    def cursor(self):
        try:
            with open(self.log + ".mqtt-cursor") as f:
                return int(f.read())
        except FileNotFoundError:
            return None

    def end(self):
        for process in self.stations:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
        for sim in self.sims:
            if sim.poll() is None:
                sim.kill()
        if self.subscriber:
            self.subscriber.stop()
        for broker in self.brokers:
            broker.stop()


# ---------------------------------------------------------------- the rows

def restarts(row):
    """4 lines, 20 units, the broker restarted twice while they load."""
    broker = row.broker()
    broker.start()
    row.subscriber = Subscriber(row.port)
    station = row.start_station(row.start_sims(4, 5))
    for at in (4, 10):
        row.wait_units(at, 60)
        broker.stop()
        time.sleep(1)
        broker.start()
        row.say(f"broker restarted after {at} records")
        # Back, with a record of the outage taken, before the next restart
        # (the pause is 1 s, then 4 s): two outages.
        row.wait_units(at + 1, 60)
        row.wait_caught_up(20)
    row.wait_sims()
    row.wait_caught_up(20)
    row.stop_station(station)
    if not row.pipe:
        row.expect_notice(1, "lost", "lost the broker at", times=2)
        row.expect_notice(1, "connected", "takes records again", times=2)
    row.check_delivery()


def broker_stopped(row):
    """The broker stopped for 12 s mid-run, not 30 s: the same behaviour
    (tries after pauses of 1, 4 and 9 s, the records waiting in the log,
    caught up once a try finds the broker) in 18 s less."""
    broker = row.broker()
    broker.start()
    row.subscriber = Subscriber(row.port)
    station = row.start_station(row.start_sims(2, 6, gap_ms=500))
    row.wait_units(2, 60)
    broker.stop()
    stopped = len(row.records())
    time.sleep(12)
    if len(row.records()) <= stopped:
        raise Failure("no unit was loaded while the broker was away")
    row.say(f"{len(row.records()) - stopped} records while the broker was away")
    broker.start()
    row.wait_sims()
    # Its pause is 8 or 16 s by now.
    row.wait_caught_up(40)
    row.stop_station(station)
    if not row.pipe:
        row.expect_notice(1, "lost", "lost the broker at")
        row.expect_notice(1, "connected", "takes records again")
    row.check_delivery()


def down_at_start(row):
    """qpkload starts while the broker is down; it comes 6 s later."""
    broker = row.broker()
    broker.start()  # once, for the subscriber's session
    row.subscriber = Subscriber(row.port)
    wait_for("the subscriber's session", lambda: row.subscriber.client.is_connected(), 10)
    broker.stop()
    station = row.start_station(row.start_sims(2, 3))
    row.wait_units(2, 60)
    time.sleep(4)
    broker.start()
    row.wait_sims()
    row.wait_caught_up(40)
    row.stop_station(station)
    if not row.pipe:
        row.expect_notice(1, "unreachable", "cannot reach the broker at")
        row.expect_notice(1, "connected", "takes records again")
    row.check_delivery()


def killed(row):
    """qpkload killed (kill -9) with records the broker has not
    acknowledged (the broker frozen), then started again."""
    broker = row.broker()
    broker.start()
    row.subscriber = Subscriber(row.port)
    station = row.start_station(row.start_sims(2, 3))
    row.wait_units(2, 60)
    broker.process.send_signal(signal.SIGSTOP)
    row.wait_units(4, 60)
    os.killpg(station.pid, signal.SIGKILL)
    station.wait(5)
    logged = len(row.records())
    cursor = row.cursor() or 0
    unacknowledged = sum(1 for _ in open(row.log, "rb").read()[cursor:].splitlines() if _)
    row.say(f"killed with {logged} records, {unacknowledged} not acknowledged")
    if unacknowledged == 0:
        raise Failure("every record was acknowledged before the kill: the row shows nothing")
    broker.process.send_signal(signal.SIGCONT)
    for sim in row.sims:
        sim.kill()
        sim.wait()
    row.sims = []
    station = row.start_station(row.start_sims(1, 1))
    row.wait_sims()
    row.stop_station(station)
    row.check_delivery()


def auth(row):
    """A broker with a password file and an ACL: a wrong password and a
    topic not allowed are said once each, and nothing is acknowledged; the
    right ones deliver everything that waited."""
    passwords = os.path.join(row.base, "passwords")
    subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "station", "right"], check=True)
    subprocess.run(["mosquitto_passwd", "-b", passwords, "reader", "reads"], check=True)
    acl = os.path.join(row.base, "acl")
    with open(acl, "w") as f:
        f.write(f"user station\ntopic write {PREFIX}/lines/#\ntopic write {PREFIX}/status\n"
                f"topic write {PREFIX}/units\n"
                f"user reader\ntopic read {PREFIX}/#\n")
    listener = (f"listener {row.port} 127.0.0.1\nallow_anonymous false\n"
                f"password_file {passwords}\nacl_file {acl}\n")
    broker = row.broker(listener)
    broker.start()
    row.subscriber = Subscriber(row.port, auth=("reader", "reads"))
    url = f"mqtt://127.0.0.1:{row.port}/{PREFIX}"

    def credentials(name, text, mode=0o600):
        path = os.path.join(row.base, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    # Readable by others: refused before anything is loaded.
    loose = credentials("loose", "station\nright\n", 0o644)
    station = row.start_station(row.start_sims(1, 1),
                                ["--mqtt", url, "--mqtt-credentials", loose])
    if station.wait(10) != 2 or "chmod 600" not in row.stderr(1):
        raise Failure(f"credentials others may read: {station.returncode} {row.stderr(1)!r}")
    for sim in row.sims:
        sim.kill()
        sim.wait()
    row.sims = []

    wrong = credentials("wrong", "station\nwrong\n")
    station = row.start_station(row.start_sims(1, 2), ["--mqtt", url, "--mqtt-credentials", wrong])
    row.wait_sims()
    row.stop_station(station)
    row.expect_notice(2, "refused", "refuses the login")
    if row.cursor() is not None or row.subscriber.held():
        raise Failure("records acknowledged through a refused login")

    # The units topic not allowed.
    with open(acl, "w") as f:
        f.write(f"user station\ntopic write {PREFIX}/lines/#\ntopic write {PREFIX}/status\n"
                f"user reader\ntopic read {PREFIX}/#\n")
    broker.stop()
    broker.start()
    right = credentials("right", "station\nright\n")
    row.sims = []
    station = row.start_station(row.start_sims(1, 1), ["--mqtt", url, "--mqtt-credentials", right])
    row.wait_sims()
    wait_for("the refusal", lambda: "refuses the records" in row.stderr(3), 10)
    row.stop_station(station)
    row.expect_notice(3, "refused", "refuses the records on")
    if row.cursor() is not None or row.subscriber.held():
        raise Failure("records acknowledged on a topic the broker does not allow")

    # Allowed: everything that waited goes.
    with open(acl, "w") as f:
        f.write(f"user station\ntopic write {PREFIX}/#\nuser reader\ntopic read {PREFIX}/#\n")
    broker.stop()
    broker.start()
    row.sims = []
    station = row.start_station(row.start_sims(1, 1), ["--mqtt", url, "--mqtt-credentials", right])
    row.wait_sims()
    row.check_delivery()
    row.stop_station(station)


def tls(row):
    """mqtts:// with a CA made for the test: a broker whose certificate
    another CA signed is refused once, plainly; the right CA delivers."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=row.base,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=qpkload test {ca}", "-keyout", f"{ca}.key", "-out", f"{ca}.crt")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(row.base, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
    listener = (f"listener {row.port} 127.0.0.1\nallow_anonymous true\n"
                f"cafile {row.base}/ca.crt\ncertfile {row.base}/server.crt\n"
                f"keyfile {row.base}/server.key\n")
    broker = row.broker(listener)
    broker.start()
    row.subscriber = Subscriber(row.port, tls_ca=os.path.join(row.base, "ca.crt"))
    url = f"mqtts://127.0.0.1:{row.port}/{PREFIX}"
    station = row.start_station(row.start_sims(1, 1),
                                ["--mqtt", url, "--mqtt-ca", os.path.join(row.base, "other-ca.crt")])
    row.wait_sims()
    row.stop_station(station)
    row.expect_notice(1, "refused", "cannot be trusted")
    if row.cursor() is not None:
        raise Failure("records acknowledged by a broker the CA does not vouch for")
    row.sims = []
    station = row.start_station(row.start_sims(1, 2),
                                ["--mqtt", url, "--mqtt-ca", os.path.join(row.base, "ca.crt")])
    row.wait_sims()
    row.check_delivery()
    row.stop_station(station)


def hostile(row):
    """A peer that accepts the connection and never acknowledges a record:
    the loads go on, Ctrl-C ends the run at once, nothing is taken as
    acknowledged; a real broker later gets every record."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", row.port))
    server.listen()
    peers = []

    def accept():
        while True:
            try:
                peer, _ = server.accept()
            except OSError:
                return
            peer.recv(4096)  # CONNECT
            peer.sendall(bytes([0x20, 0x03, 0x00, 0x00, 0x00]))  # CONNACK, MQTT 5, accepted
            peers.append(peer)
    threading.Thread(target=accept, daemon=True).start()
    station = row.start_station(row.start_sims(2, 2))
    row.wait_sims()
    took = row.stop_station(station)
    row.say(f"Ctrl-C took {took:.2f} s against a peer that never acknowledges")
    if took > 3 or row.cursor() is not None or not peers:
        raise Failure(f"Ctrl-C took {took:.2f} s, cursor {row.cursor()}, {len(peers)} peers")
    server.close()
    for peer in peers:
        peer.close()
    broker = row.broker()
    broker.start()
    row.subscriber = Subscriber(row.port)
    wait_for("the subscriber's session", lambda: row.subscriber.client.is_connected(), 10)
    row.sims = []
    station = row.start_station(row.start_sims(1, 1))
    row.wait_sims()
    row.check_delivery()
    row.stop_station(station)


def replaced_log(row):
    """A cursor that cannot be the log's (past its end: the log was replaced
    by a shorter one) is said once, and every record goes again."""
    broker = row.broker()
    broker.start()
    row.subscriber = Subscriber(row.port)
    station = row.start_station(row.start_sims(1, 2))
    row.wait_sims()
    row.wait_caught_up(20)
    row.stop_station(station)
    with open(row.log + ".mqtt-cursor", "w") as f:
        f.write(f"{os.path.getsize(row.log) + 1000}\n")
    row.sims = []
    station = row.start_station(row.start_sims(1, 1))
    row.wait_sims()
    row.wait_caught_up(20)
    row.stop_station(station)
    row.expect_notice(2, "cursor", "lies past the log's end")
    row.check_delivery()
    if len(row.subscriber.held()) < len(row.records()) + 2:
        raise Failure("the records before the cursor did not go again")


ROWS = {f.__name__: f for f in (restarts, broker_stopped, down_at_start, killed, auth, tls,
                                 hostile, replaced_log)}
PIPE_ROWS = ("restarts", "broker_stopped", "down_at_start", "killed")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(ROWS))
        return 0
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ROWS:
        print(__doc__, file=sys.stderr)
        return 2
    pipe = sys.argv[3:] == ["--pipe"]
    if pipe and sys.argv[2] not in PIPE_ROWS:
        print(f"the pipe has no row {sys.argv[2]}", file=sys.stderr)
        return 2
    row = Row(os.path.abspath(sys.argv[1]), sys.argv[2], pipe)
    if pipe:
        global TOPIC
        TOPIC = PREFIX + "/events"
        row.check_delivery = lambda: check_pipe(row)
    try:
        ROWS[sys.argv[2]](row)
    except Failure as failure:
        row.say(f"FAILED: {failure}")
        return 1
    finally:
        row.end()
    row.say("passed")
    return 0


def check_pipe(row):
    """The pipe sends events: its finished events against the log's records."""
    logged = row.records()
    wait_for_quiet = time.monotonic() + 10
    while time.monotonic() < wait_for_quiet:
        time.sleep(0.5)
    received = [json.loads(r) for r in row.subscriber.held()]
    finished = [e for e in received if e.get("event") == "finished"]
    row.say(f"pipe: the log {len(logged)}, finished events received {len(finished)}")
    if len(finished) < len(logged):
        raise Failure(f"the pipe lost {len(logged) - len(finished)} of {len(logged)} records")


if __name__ == "__main__":
    sys.exit(main())
