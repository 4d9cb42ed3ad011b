#!/usr/bin/python3
"""qpkload-mqtt-bench.py [NATIVE_TREE] [LINES]

The station benchmark's LINES (default 16) receivers with a broker attached,
beside the same LINES without one, side by side in the same run: two
qpkloads, each loading LINES receivers (receiver_sim paced at 115200 baud, a
1 MiB image in 255-byte blocks, random order), each with --log, one with
--mqtt to a mosquitto of the run's own on 127.0.0.1 and a subscriber
counting what arrives. Prints, and asserts nothing: each run's slowest line
against the line-rate minimum, and qpkload's CPU (utime + stime of the
process and all its threads, from wait4) per answered block; the
messages the broker carried. A transfer that does not complete makes the
exit status 1.

Side by side, so that the run without a broker (the floor) meets the same
machine as the one with it: on a shared machine, runs minutes apart differ
more than the broker costs. The files stay in NATIVE_TREE/qpkload-mqtt-bench.
"""
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

import paho.mqtt.client as mqtt

IMAGE_BYTES, BLOCK, BAUD = 1 << 20, 255, 115200
PREFIX = "bench/station"


def wire_seconds(image_bytes):
    """The line-rate minimum: every frame with its sync bytes, START, ACK
    and COMPLETE (bench/bench-run.sh's wire_bytes), 10 bits a byte."""
    blocks = (image_bytes + BLOCK - 1) // BLOCK
    return (blocks * 12 + blocks * 8 + image_bytes + 3 * 8) * 10 / BAUD


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sim(sim, work, name):
    link = os.path.join(work, name)
    out = open(os.path.join(work, name + ".out"), "w")
    process = subprocess.Popen(
        [sim, "--link", link, "--image", os.path.join(work, name + ".img"), "--create-image",
         "1M", "--seed", "1", "--block", str(BLOCK), "--order", "random", "--baud", str(BAUD),
         "--max-ms", "200000"], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.islink(link):
        if time.monotonic() > deadline or process.poll() is not None:
            sys.exit(f"qpkload-mqtt-bench: receiver_sim {name} did not start")
        time.sleep(0.05)
    return process, link


def run_qpkload(argv, out_path, results, key):
    """Runs qpkload to its end; its CPU from wait4's rusage."""
    with open(out_path, "w") as out, open(out_path + ".err", "w") as err:
        process = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    results[key] = (process.returncode, usage.ru_utime + usage.ru_stime)


def sim_time(work, name):
    with open(os.path.join(work, name + ".out")) as f:
        text = f.read()
    result = re.search(r"result=(\S+)", text)
    seconds = re.search(r" time=([0-9.]+)s", text)
    blocks = re.search(r" blocks=(\d+)", text)
    if not (result and seconds and blocks) or result.group(1) != "ok":
        return None, int(blocks.group(1)) if blocks else 0
    return float(seconds.group(1)), int(blocks.group(1))


def main():
    tree = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/native")
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    qpkload, sim = os.path.join(tree, "qpkload", "qpkload"), os.path.join(tree, "sim",
                                                                          "receiver_sim")
    work = os.path.join(tree, "qpkload-mqtt-bench")
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)

    port = free_port()
    with open(os.path.join(work, "mosquitto.conf"), "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts, lock = {}, threading.Lock()

    def message(client, userdata, msg):
        with lock:
            kind = msg.topic[len(PREFIX) + 1:].split("/")[0]
            counts[kind] = counts.get(kind, 0) + 1
    subscriber = mqtt.Client(protocol=mqtt.MQTTv311)
    subscriber.on_message = message
    subscriber.on_connect = lambda c, u, f, rc: c.subscribe(PREFIX + "/#", qos=1)
    deadline = time.monotonic() + 10
    while True:
        try:
            subscriber.connect("127.0.0.1", port)
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("qpkload-mqtt-bench: the broker did not start")
            time.sleep(0.1)
    subscriber.loop_start()

    sims, links = [], {"plain": [], "mqtt": []}
    for run in links:
        for k in range(lines):
            process, link = start_sim(sim, work, f"{run}-{k:02d}")
            sims.append(process)
            links[run].append(link)
    image = os.path.join(work, "plain-00.img")
    print(f"qpkload paced at {BAUD} baud, 1M image, {BLOCK}-byte blocks, random order: "
          f"{lines} receivers from one qpkload with --mqtt beside {lines} from one without; "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}; "
          f"line-rate minimum {wire_seconds(IMAGE_BYTES):.3f} s")
    results, threads = {}, []
    for run in links:
        argv = [qpkload, "--json", "--log", os.path.join(work, run + ".jsonl"),
                "--device", ",".join(links[run]), image]
        if run == "mqtt":
            argv[1:1] = ["--mqtt", f"mqtt://127.0.0.1:{port}/{PREFIX}"]
        thread = threading.Thread(target=run_qpkload,
                                  args=(argv, os.path.join(work, run + ".out"), results, run))
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()
    for process in sims:
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
    time.sleep(1)
    subscriber.loop_stop()
    broker.terminate()
    broker.wait()

    incomplete, minimum = 0, wire_seconds(IMAGE_BYTES)
    for run, label in (("plain", "without a broker (floor)"), ("mqtt", "with a broker")):
        times, blocks = [], 0
        for k in range(lines):
            seconds, answered = sim_time(work, f"{run}-{k:02d}")
            blocks += answered
            if seconds is None:
                incomplete = 1
            else:
                times.append(seconds)
        status, cpu = results[run]
        slowest = max(times) if times else float("nan")
        print(f"  {label}: {len(times)} of {lines} completed; slowest line {slowest:.3f} s "
              f"({100 * (slowest - minimum) / minimum:.2f}% over the minimum), fastest "
              f"{min(times) if times else float('nan'):.3f} s; qpkload's CPU "
              f"{1e6 * cpu / blocks if blocks else 0:.1f} us a block ({cpu:.2f} s over {blocks} "
              f"blocks); exit status {status}")
        incomplete |= status != 0
    with lock:
        print(f"  the broker carried: {counts.get('units', 0)} unit records, "
              f"{counts.get('lines', 0)} line states, {counts.get('status', 0)} station states")
    with open(os.path.join(work, "mqtt.jsonl")) as f:
        ids = [json.loads(line)["id"] for line in f if line.strip()]
    print(f"  the log with a broker: {len(ids)} records; its cursor at "
          f"{open(os.path.join(work, 'mqtt.jsonl.mqtt-cursor')).read().strip()} of "
          f"{os.path.getsize(os.path.join(work, 'mqtt.jsonl'))} bytes")
    return incomplete


if __name__ == "__main__":
    sys.exit(main())
