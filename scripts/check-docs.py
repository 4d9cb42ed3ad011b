#!/usr/bin/env python3
"""Runs the command blocks of the documentation that are marked runnable.

check-docs.py [--list] [PAGE...]   (default: README.md and docs/*.md)

A command block is a fenced block whose info string is "sh". "sh run" marks
one this check runs; any other must say why it is not run, in an HTML comment
on the line above it:

    <!-- not run: needs a receiver on /dev/ttyUSB0 -->

Blocks of another kind (text, cpp, a layout or an output) are not commands
and are left alone; a block without its kind is refused, so that no command
escapes the check untagged.

Each runnable block runs by itself under bash (set -euo pipefail), as a
reader would paste it, in a fresh folder of its own under build/docs-check/
that holds links to the repository's files and to its build trees: paths
from the repository's root work as written, the trees are those already
built (the test command's, when it runs this), and what a block writes into
its current folder is its own. What a block leaves running is ended with it.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
WORK = os.path.join(ROOT, "build", "docs-check")
BLOCK_TIMEOUT_S = 300
FENCE = re.compile(r"^\s*```(.*)$")
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(\S.*?)\s*-->\s*$")


class Block:
    def __init__(self, page, line, info, body, reason):
        self.page, self.line, self.info, self.body, self.reason = page, line, info, body, reason

    @property
    def where(self):
        return f"{self.page}:{self.line}"

    @property
    def command(self):
        return self.info.split()[:1] == ["sh"]

    @property
    def runnable(self):
        return self.info.split() == ["sh", "run"]


def blocks_of(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start, body = i, []
        i += 1
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i])
            i += 1
        above = start - 1
        while above >= 0 and not lines[above].strip():
            above -= 1
        marker = NOT_RUN.match(lines[above]) if above >= 0 else None
        blocks.append(Block(page, start + 1, opening.group(1).strip(), "\n".join(body),
                            marker.group(1) if marker else None))
        i += 1
    return blocks


def fresh_folder(block):
    name = re.sub(r"[^A-Za-z0-9]+", "-", block.page) + f"-{block.line}"
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "tmp"))
    os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
    for entry in os.listdir(ROOT):
        os.symlink(os.path.join(ROOT, entry), os.path.join(folder, entry))
    return folder


def end_group(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        time.sleep(0.5)


def run(block):
    folder = fresh_folder(block)
    log_path = os.path.join(folder, "output.log")
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"))
    env.pop("DISPLAY", None)
    started = time.monotonic()
    with open(log_path, "w") as log:
        process = subprocess.Popen(
            ["bash", "--noprofile", "--norc", "-c", "set -euo pipefail\n" + block.body],
            cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=log,
            stderr=subprocess.STDOUT, process_group=0)
        try:
            status = process.wait(timeout=BLOCK_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            status = f"still running after {BLOCK_TIMEOUT_S} s"
        end_group(process)
    seconds = time.monotonic() - started
    if status == 0:
        print(f"docs: {block.where}: ran in {seconds:.0f} s")
        shutil.rmtree(folder, ignore_errors=True)
        return True
    with open(log_path, errors="replace") as log:
        tail = log.read().splitlines()[-25:]
    print(f"docs: {block.where}: FAILED ({status}) after {seconds:.0f} s; its output "
          f"({log_path}) ends:")
    print("\n".join("    " + line for line in tail))
    return False


def main(args):
    listing = "--list" in args
    pages = [a for a in args if a != "--list"] or (
        ["README.md"] + sorted(os.path.relpath(p, ROOT)
                               for p in glob.glob(os.path.join(ROOT, "docs", "*.md"))))
    failures = 0
    for page in pages:
        for block in blocks_of(page):
            if not block.info and not listing:
                # A block of commands left untagged would escape the check.
                print(f"docs: {block.where}: a block without its kind: tag it "
                      "(sh run, sh, text, console, ...)")
                failures += 1
                continue
            if not block.command:
                continue
            if listing:
                print(f"{block.where}: " + ("run" if block.runnable else
                                            f"not run: {block.reason or '(no reason)'}"))
            elif block.runnable:
                failures += not run(block)
            elif block.reason is None:
                print(f"docs: {block.where}: a command block neither marked runnable "
                      "(```sh run) nor saying why not (<!-- not run: REASON --> above it)")
                failures += 1
    if failures:
        print(f"docs: {failures} block(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
