#!/usr/bin/env python3
# unit-log.py LOG BEFORE EVENTS FILE SHA256 FROM UNTIL
#
# Checks the records qpkload --log appended to LOG in a run whose JSON events
# are in EVENTS: LOG still begins with BEFORE (what it held, its last line
# cut off), ended by a newline; then one JSON object a line for each
# finished event, in order, with its device, unit (1 where the event has
# none: a run without --repeat), outcome, status, bytes and seconds, the time
# it ended (UTC, RFC 3339, between the epoch seconds FROM and UNTIL), FILE
# and SHA256. Prints each problem, or a line saying all agree; exits 1 on a
# problem.
import calendar
import json
import re
import sys
import time

log, before, events_path, file, sha256 = sys.argv[1:6]
run_from, run_until = int(sys.argv[6]), int(sys.argv[7])
text = open(log, encoding="utf-8").read()
events = [json.loads(line) for line in open(events_path, encoding="utf-8")]
finished = [e for e in events if e["event"] == "finished"]

problems = []
prefix = before if before.endswith("\n") else before + "\n"
if not text.startswith(prefix):
    problems.append(f"the log no longer begins with what it held: {text[:80]!r}")
lines = text[len(prefix):].split("\n")
if lines[-1] != "":
    problems.append(f"the last record has no newline: {lines[-1]!r}")
records = [json.loads(line) for line in lines[:-1]]

fields = ["time", "device", "unit", "outcome", "status", "bytes", "seconds", "file", "sha256"]
if len(records) != len(finished) or not finished:
    problems.append(f"{len(records)} records for {len(finished)} finished events")
for record, event in zip(records, finished):
    if list(record) != fields:
        problems.append(f"fields {list(record)}, expected {fields}")
        continue
    # Without --repeat a device loads one unit, and its finished event has no number.
    event = {"unit": 1, **event}
    for key in ["device", "unit", "outcome", "status", "bytes", "seconds"]:
        if record[key] != event[key]:
            problems.append(f"{key} {record[key]!r}, the finished event says {event[key]!r}")
    if (record["file"], record["sha256"]) != (file, sha256):
        problems.append(f"the image {record['file']} {record['sha256']}, expected {file} {sha256}")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", record["time"]):
        problems.append(f"time {record['time']!r} is not UTC in RFC 3339")
        continue
    at = calendar.timegm(time.strptime(record["time"], "%Y-%m-%dT%H:%M:%SZ"))
    if not run_from <= at <= run_until:
        problems.append(f"time {record['time']} is outside the run")

print("\n".join(problems) or f"{len(records)} records agree with the finished events")
sys.exit(1 if problems else 0)
