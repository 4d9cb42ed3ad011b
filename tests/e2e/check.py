#!/usr/bin/env python3
"""The end-to-end scripts' checks of what qpkload wrote, one subcommand each.

Each prints its problems and exits 1 (one a line; run-events: all on one
line, separated by "; "), or with none prints a line saying what agrees
(service-events: nothing) and exits 0.

station-events EVENTS EXPECTED STATUS REPEAT CHANGED FILE SHA256
    qpkload's JSON events (one object a line in EVENTS) against what
    qpkload-station.sh expects: EXPECTED has a line "DEVICE UNITS UNAVAILABLE"
    for each device (UNITS: the outcomes of its finished events in order,
    comma-separated, "-" for none; UNAVAILABLE: how many unavailable events
    it gets), STATUS the summary's status, REPEAT "yes" for a station (units
    numbered, tallies), CHANGED how many file_changed events, FILE and SHA256
    what every started event names: the file as given and the SHA-256 of the
    image as the run began. Every line has schema 1; progress comes in steps
    of 10 from 10 to 90; an unavailable event gives a reason; a finished
    event's status is 0 exactly when it completed, and a completed unit had
    bytes and was waited for; the summary is the one last event.

run-events EVENTS STATUS FILE SHA256 [DEVICE=RESULT ...]
    The JSON events of one run of qpkload.exe (qpkload-win-scenario.sh):
    every started event names FILE and SHA256; each DEVICE's finished event
    has the outcome and status of its receiver's RESULT (ok: completed 0;
    silent, cut: receiver_silent 10; gone: port_failed 11), and a device
    that completed started; one summary, with STATUS.

service-events EVENTS STATUS
    The station service stopped (station-service.sh): its last JSON event is
    the summary with STATUS.

unit-log LOG BEFORE EVENTS FILE SHA256 FROM UNTIL
    The records qpkload --log appended to LOG in a run whose JSON events are
    in EVENTS: LOG still begins with BEFORE (what it held, its last line cut
    off), ended by a newline; then one JSON object a line for each finished
    event, in order, with its device, unit (1 where the event has none: a
    run without --repeat), outcome, status, bytes and seconds, the time it
    ended (UTC, RFC 3339, between the epoch seconds FROM and UNTIL), FILE and
    SHA256; at least one.

station-log LOG FILE SHA256 SIZE FROM UNTIL [DEVICE=OUTCOMES ...]
    The results log of station.exe (station-scenario.sh), written afresh by
    the run: one JSON object a line, each ended by a newline, with the unit
    log's fields; each DEVICE's records in order have the outcomes OUTCOMES
    (JSON names, comma-separated, "-" for none), numbered 1, 2, ... on that
    device, with the status of each outcome (completed 0, receiver_silent
    10, port_failed 11, stopped 15); a completed unit was given all SIZE
    bytes; every record ends between the epoch seconds FROM and UNTIL and
    names FILE and SHA256; no record of another device.

syscalls UNIT TRACE
    The system calls in TRACE (strace -f, or QEMU_STRACE: a pid, then the
    call's name and its arguments) against the SystemCallFilter= lines of
    the systemd UNIT, their groups expanded as systemd-analyze syscall-filter
    lists them: each call allowed and none denied; at least 10 calls, else
    the trace missed the run.
"""
import argparse
import calendar
import json
import re
import subprocess
import sys
import time


# ------------------------------------------------------------ shared parts
def events_of(lines):
    """One JSON object a line."""
    return [json.loads(line) for line in lines]


def read_events(path):
    with open(path, encoding="utf-8") as f:
        return events_of(f)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def exit_on(problems, separator="\n"):
    """Prints the problems and exits 1, if there are any."""
    if problems:
        print(separator.join(problems))
        sys.exit(1)


# ------------------------------------------------------------ the checks
def station_events(args):
    events = read_events(args.events)
    image = {"file": args.file, "sha256": args.sha256}
    expected = {}
    for line in read_lines(args.expected):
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
        if args.repeat == "yes":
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
            problems.append(
                f"{device}: {len(gone)} unavailable events, expected {unavailable}: {gone}"
            )

    changes = [e for e in events if e["event"] == "file_changed"]
    if len(changes) != args.changed:
        problems.append(f"{len(changes)} file_changed events, expected {args.changed}: {changes}")
    summary = [e for e in events if e["event"] == "summary"]
    if len(summary) != 1 or events[-1] is not summary[0] or summary[0]["status"] != args.status:
        problems.append(f"summary {summary}, expected one with status {args.status}, last")

    exit_on(problems)
    print(f"{len(events)} JSON events agree with the outcomes")


# What a receiver of qpkload-win-scenario.sh did, as its finished event says it.
RUN_RESULTS = {
    "ok": ("completed", 0),
    "silent": ("receiver_silent", 10),
    "cut": ("receiver_silent", 10),
    "gone": ("port_failed", 11),
}


def run_events(args):
    events = read_events(args.events)
    image = [args.file, args.sha256]
    finished = {e["device"]: e for e in events if e["event"] == "finished"}
    started = {e["device"]: e for e in events if e["event"] == "started"}
    problems = []
    for device, e in started.items():
        if [e["file"], e["sha256"]] != image:
            problems.append(f"{device}: started {e}, expected the image {image}")
    for item in args.results:
        device, result = item.split("=")
        outcome, code = RUN_RESULTS[result]
        got = finished.get(device)
        if not got or (got["outcome"], got["status"]) != (outcome, code):
            problems.append(f"{device}: finished {got}, expected {outcome} ({code})")
        if outcome == "completed" and device not in started:
            problems.append(f"{device}: completed without a started event")
    summaries = [e for e in events if e["event"] == "summary"]
    if len(summaries) != 1 or summaries[0]["status"] != args.status:
        problems.append(f"summary {summaries}, expected status {args.status}")

    exit_on(problems, "; ")
    print(
        f"{len(events)} JSON lines, finished: "
        + ", ".join(f"{d} {e['outcome']}" for d, e in sorted(finished.items()))
    )


def service_events(args):
    events = read_events(args.events)
    last = events[-1] if events else {}
    if last.get("event") != "summary" or last.get("status") != args.status:
        exit_on([f"the last event is not the summary with status {args.status}: {last}"])


UNIT_LOG_FIELDS = [
    "time", "device", "unit", "outcome", "status", "bytes", "seconds", "file", "sha256"
]
# qpkload's records end with an id of their own: the run's random id and the
# unit's count in the run.
QPKLOAD_LOG_FIELDS = UNIT_LOG_FIELDS + ["id"]


def check_image_and_time(record, args, problems):
    """A unit record names the run's image and ends within the run, in UTC."""
    if (record["file"], record["sha256"]) != (args.file, args.sha256):
        problems.append(
            f"the image {record['file']} {record['sha256']}, expected {args.file} {args.sha256}"
        )
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", record["time"]):
        problems.append(f"time {record['time']!r} is not UTC in RFC 3339")
        return
    at = calendar.timegm(time.strptime(record["time"], "%Y-%m-%dT%H:%M:%SZ"))
    if not args.run_from <= at <= args.run_until:
        problems.append(f"time {record['time']} is outside the run")


def unit_log(args):
    with open(args.log, encoding="utf-8") as f:
        text = f.read()
    finished = [e for e in read_events(args.events) if e["event"] == "finished"]

    problems = []
    prefix = args.before if args.before.endswith("\n") else args.before + "\n"
    if not text.startswith(prefix):
        problems.append(f"the log no longer begins with what it held: {text[:80]!r}")
    lines = text[len(prefix) :].split("\n")
    if lines[-1] != "":
        problems.append(f"the last record has no newline: {lines[-1]!r}")
    records = events_of(lines[:-1])

    if len(records) != len(finished) or not finished:
        problems.append(f"{len(records)} records for {len(finished)} finished events")
    ids = [record.get("id") for record in records]
    if len(set(ids)) != len(ids):
        problems.append(f"records share an id: {ids}")
    for record, event in zip(records, finished):
        if list(record) != QPKLOAD_LOG_FIELDS:
            problems.append(f"fields {list(record)}, expected {QPKLOAD_LOG_FIELDS}")
            continue
        if not re.fullmatch(r"[0-9a-f]{16}-[1-9][0-9]*", record["id"]):
            problems.append(f"id {record['id']!r} is not RUN-COUNT")
        # Without --repeat a device loads one unit, and its finished event has no number.
        event = {"unit": 1, **event}
        for key in ["device", "unit", "outcome", "status", "bytes", "seconds"]:
            if record[key] != event[key]:
                problems.append(f"{key} {record[key]!r}, the finished event says {event[key]!r}")
        check_image_and_time(record, args, problems)

    exit_on(problems)
    print(f"{len(records)} records agree with the finished events")


OUTCOME_STATUS = {"completed": 0, "receiver_silent": 10, "port_failed": 11, "stopped": 15}


def station_log(args):
    with open(args.log, encoding="utf-8") as f:
        text = f.read()
    problems = []
    lines = text.split("\n")
    if lines[-1] != "":
        problems.append(f"the last record has no newline: {lines[-1]!r}")
    records = events_of(lines[:-1])
    expected = {}
    for item in args.outcomes:
        device, outcomes = item.split("=", 1)
        expected[device] = [] if outcomes == "-" else outcomes.split(",")
    seen = {device: [] for device in expected}
    for record in records:
        if list(record) != UNIT_LOG_FIELDS:
            problems.append(f"fields {list(record)}, expected {UNIT_LOG_FIELDS}")
            continue
        device = record["device"]
        if device not in seen:
            problems.append(f"a record of {device!r}, which no tile had")
            continue
        seen[device].append(record["outcome"])
        if record["unit"] != len(seen[device]):
            problems.append(f"{device} unit {record['unit']}, expected {len(seen[device])}")
        if record["status"] != OUTCOME_STATUS.get(record["outcome"]):
            problems.append(f"{device} {record['outcome']} with status {record['status']}")
        if record["outcome"] == "completed" and record["bytes"] != args.size:
            problems.append(f"{device} completed with {record['bytes']} of {args.size} bytes")
        check_image_and_time(record, args, problems)
    for device, outcomes in expected.items():
        if seen[device] != outcomes:
            problems.append(f"{device}: units {seen[device]}, expected {outcomes}")
    exit_on(problems)
    print(f"{len(records)} records, as each tile's units ended")


# Fewer calls than this and the trace cannot have recorded a station's run.
SYSCALLS_AT_LEAST = 10


def syscalls(args):
    listing = subprocess.run(
        ["systemd-analyze", "syscall-filter"], capture_output=True, text=True, check=True
    ).stdout
    groups, group = {}, None
    for line in listing.splitlines():
        if line.startswith("@"):
            group = groups.setdefault(line.split()[0], [])
        elif group is not None and line.strip() and not line.strip().startswith("#"):
            group.append(line.strip())

    def expand(name, seen=()):
        if not name.startswith("@"):
            return {name}
        if name in seen or name not in groups:
            exit_on([f"unknown system call group {name}"])
        return set().union(set(), *(expand(n, seen + (name,)) for n in groups[name]))

    allowed, denied = set(), set()
    with open(args.unit) as f:
        for line in f:
            if line.startswith("SystemCallFilter="):
                value = line.split("=", 1)[1].strip()
                into = denied if value.startswith("~") else allowed
                for name in value.lstrip("~").split():
                    into |= expand(name)
    calls = set()
    with open(args.trace, errors="replace") as f:
        for line in f:
            m = re.match(r"^\d+ +([a-z_0-9]+)\(", line)
            if m:
                calls.add(m.group(1))

    problems = []
    bad = sorted(c for c in calls if c not in allowed or c in denied)
    if bad:
        problems.append(f"not allowed: {' '.join(bad)}")
    if len(calls) < SYSCALLS_AT_LEAST:
        problems.append(
            f"only {len(calls)} system calls in the trace, expected {SYSCALLS_AT_LEAST} or more"
        )
    exit_on(problems)
    print(f"{len(calls)} system calls, all allowed")


# ------------------------------------------------------------ the command line
def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    checks = parser.add_subparsers(dest="check", metavar="CHECK", required=True)

    def check(name, run, summary, *arguments):
        sub = checks.add_parser(name, help=summary, description=summary)
        for argument, options in arguments:
            sub.add_argument(argument, **options)
        sub.set_defaults(run=run)

    text, number = {}, {"type": int}
    check(
        "station-events", station_events, "a station's JSON events against their expected outcomes",
        ("events", text), ("expected", text), ("status", number),
        ("repeat", {"choices": ["yes", "no"]}), ("changed", number), ("file", text),
        ("sha256", text),
    )
    check(
        "run-events", run_events, "one run's JSON events against each receiver's result",
        ("events", text), ("status", number), ("file", text), ("sha256", text),
        ("results", {"nargs": "*", "metavar": "DEVICE=RESULT"}),
    )
    check(
        "service-events", service_events, "a stopped station service's last event",
        ("events", text), ("status", number),
    )
    check(
        "unit-log", unit_log, "the records of --log against the finished events",
        ("log", text), ("before", text), ("events", text), ("file", text), ("sha256", text),
        ("run_from", {"type": int, "metavar": "FROM"}),
        ("run_until", {"type": int, "metavar": "UNTIL"}),
    )
    check(
        "station-log", station_log, "station.exe's results log against each tile's units",
        ("log", text), ("file", text), ("sha256", text), ("size", number),
        ("run_from", {"type": int, "metavar": "FROM"}),
        ("run_until", {"type": int, "metavar": "UNTIL"}),
        ("outcomes", {"nargs": "*", "metavar": "DEVICE=OUTCOMES"}),
    )
    check(
        "syscalls", syscalls, "a trace's system calls against a unit's SystemCallFilter=",
        ("unit", text), ("trace", text),
    )
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
