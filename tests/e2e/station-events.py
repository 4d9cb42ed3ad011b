#!/usr/bin/env python3
# station-events.py EVENTS EXPECTED STATUS REPEAT CHANGED FILE SHA256
#
# Checks qpkload's JSON events (one object a line in EVENTS) against what
# qpkload-station.sh expects: EXPECTED has a line "DEVICE UNITS UNAVAILABLE"
# for each device (UNITS: the outcomes of its finished events in order,
# comma-separated, "-" for none; UNAVAILABLE: how many unavailable events it
# gets), STATUS the summary's status, REPEAT "yes" for a station (units
# numbered, tallies), CHANGED how many file_changed events, FILE and SHA256
# what every started event names: the file as given and the SHA-256 of the
# image as the run began. Prints each problem, or a line saying all agree;
# exits 1 on a problem.
import json
import sys

path, expected_path = sys.argv[1], sys.argv[2]
status, repeat, changed = int(sys.argv[3]), sys.argv[4] == "yes", int(sys.argv[5])
image = {"file": sys.argv[6], "sha256": sys.argv[7]}
events = [json.loads(line) for line in open(path, encoding="utf-8")]
expected = {}
for line in open(expected_path, encoding="utf-8").read().splitlines():
    device, units, unavailable = line.rsplit(" ", 2)
    expected[device] = ([] if units == "-" else units.split(","), int(unavailable))

problems = []
for e in events:
    if e.get("schema") != 1:
        problems.append(f"a line without schema 1: {e}")
    if e["event"] == "progress" and not (10 <= e["percent"] <= 90 and e["percent"] % 10 == 0):
        problems.append(f"a progress step that is none: {e}")
    if e["event"] == "started" and {k: e.get(k) for k in image} != image:
        problems.append(f"a start that names another image than {image}: {e}")
    if e["event"] == "unavailable" and not e["reason"]:
        problems.append(f"an unavailable event without a reason: {e}")

for device, (units, unavailable) in expected.items():
    ends = [e for e in events if e["event"] == "finished" and e["device"] == device]
    if [e["outcome"] for e in ends] != units:
        problems.append(f"{device}: {ends}, expected {units}")
    if repeat:
        # Units numbered from 1 on each line, the tally counting them.
        loaded = failed = 0
        for number, e in enumerate(ends, 1):
            loaded += e["outcome"] == "completed"
            failed += e["outcome"] != "completed"
            if (e.get("unit"), e.get("loaded"), e.get("failed")) != (number, loaded, failed):
                problems.append(f"{device}: unit {number} counted as {e}")
    for e in ends:
        if (e["status"] == 0) != (e["outcome"] == "completed"):
            problems.append(f"{device}: status {e['status']} for {e['outcome']}")
        if e["outcome"] == "completed" and e["bytes"] <= 0:
            problems.append(f"{device}: completed with {e['bytes']} bytes")
        if e["outcome"] == "completed" and not any(
            w["event"] == "waiting" and w["device"] == device for w in events
        ):
            problems.append(f"{device}: completed without a waiting event")
    gone = [e for e in events if e["event"] == "unavailable" and e["device"] == device]
    if len(gone) != unavailable:
        problems.append(f"{device}: {len(gone)} unavailable events, expected {unavailable}: {gone}")

changes = [e for e in events if e["event"] == "file_changed"]
if len(changes) != changed:
    problems.append(f"{len(changes)} file_changed events, expected {changed}: {changes}")
summary = [e for e in events if e["event"] == "summary"]
if len(summary) != 1 or events[-1] is not summary[0] or summary[0]["status"] != status:
    problems.append(f"summary {summary}, expected one with status {status}, last")

print("\n".join(problems) or f"{len(events)} JSON events agree with the outcomes")
sys.exit(1 if problems else 0)
