"""The page's rows' common side: receiver simulators on ptys of their own, a
qpkload station serving its page (--http 127.0.0.1:0, the port it chose
read from its stderr), and plain HTTP requests to it."""
import http.client
import json
import os
import shutil
import signal
import subprocess
import threading
import time


class Station:
    def __init__(self, tree, work):
        self.tree = tree
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.image = os.path.join(work, "image.qpk")
        self.sims = {}
        self.qpkload = None
        self.url = None
        self.port = None
        self.log = os.path.join(work, "units.log")
        self.failures = 0

    def check(self, ok, what):
        print(("ok      " if ok else "FAILED  ") + what, flush=True)
        if not ok:
            self.failures += 1
        return ok

    def link(self, name):
        return os.path.join(self.work, name)

    # A receiver on line NAME: the simulator's options after its image.
    def start_sim(self, name, *options, size=65536):
        out = open(os.path.join(self.work, name + ".sim.out"), "ab")
        sim = subprocess.Popen(
            [os.path.join(self.tree, "sim/receiver_sim"), "--image", self.image,
             "--create-image", str(size), "--link", self.link(name), "--max-ms", "150000",
             *options], stdout=out, stderr=out)
        for _ in range(200):
            if os.path.islink(self.link(name)):
                break
            time.sleep(0.02)
        self.sims[name] = sim
        return sim

    def start_qpkload(self, lines, *options, token_file=None, stamped=False):
        """stamped: qpkload's stdout read as it comes, each line with the
        time it came, into self.stamped."""
        args = [os.path.join(self.tree, "qpkload/qpkload"), "--repeat", "--log", self.log,
                "--http", "127.0.0.1:%d" % (self.port or 0)]
        if token_file:
            args += ["--http-token-file", token_file]
        for name in lines:
            args += ["--device", self.link(name)]
        self.err_path = os.path.join(self.work, "qpkload.err")
        out = subprocess.PIPE if stamped else open(os.path.join(self.work, "qpkload.out"), "ab")
        self.qpkload = subprocess.Popen(args + list(options) + [self.image], stdout=out,
                                        stderr=open(self.err_path, "ab"))
        if stamped:
            self.stamped = []

            def read(pipe, into):
                # What the pipe holds as it comes: a buffered reader would
                # wait for more before it gives a line.
                pending = b""
                while True:
                    data = os.read(pipe.fileno(), 65536)
                    if not data:
                        return
                    now = time.monotonic()
                    *lines, pending = (pending + data).split(b"\n")
                    into.extend((now, line) for line in lines)
            threading.Thread(target=read, args=(self.qpkload.stdout, self.stamped),
                             daemon=True).start()
        for _ in range(200):
            with open(self.err_path) as err:
                for line in err:
                    if "the station's page is on " in line:
                        self.url = line.split("the station's page is on ")[1].strip()
                        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))
                        return
            if self.qpkload.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("qpkload did not serve its page: " + open(self.err_path).read())

    def stop_qpkload(self):
        if self.qpkload and self.qpkload.poll() is None:
            self.qpkload.send_signal(signal.SIGINT)
            try:
                self.qpkload.wait(15)
            except subprocess.TimeoutExpired:
                self.qpkload.kill()
                self.qpkload.wait()
        status = self.qpkload.returncode if self.qpkload else None
        self.qpkload = None
        return status

    def end(self):
        self.stop_qpkload()
        for sim in self.sims.values():
            if sim.poll() is None:
                sim.kill()
                sim.wait()

    def request(self, method, path, headers=None, body=None, source="127.0.0.1", timeout=5):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                                source_address=(source, 0))
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def snapshot(self):
        status, _, body = self.request("GET", "/api/station")
        return json.loads(body) if status == 200 else None

    def records(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log if line.startswith("{")]

    def wait_for(self, what, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = what()
            if value:
                return value
            time.sleep(0.05)
        return what()
