#!/usr/bin/env python3
"""Runs a command on a terminal whose output gets stopped, as Ctrl-S does.

stopped-terminal.py --stop-after TEXT --transcript FILE -- COMMAND [ARG...]

The command gets a new pseudo-terminal (100 columns) as its stdin, stdout and
controlling terminal; its stderr is ours. Everything it shows is copied to
FILE. Once TEXT has appeared, the terminal's output is stopped (tcflow TCOOFF
on the terminal: every write to it blocks) and "output stopped" is printed
here; SIGUSR1 resumes it (TCOON, "output resumed"). Ends with the command's
exit status, after the command has ended and its output has been read.
"""
import argparse
import fcntl
import os
import select
import signal
import struct
import sys
import termios


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stop-after", required=True)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    resume = []
    signal.signal(signal.SIGUSR1, lambda *_: resume.append(True))

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        os.dup2(slave, 0)
        os.dup2(slave, 1)
        os.close(slave)
        signal.signal(signal.SIGUSR1, signal.SIG_DFL)
        os.execvp(command[0], command)

    # The slave stays open here: tcflow needs it, and the master reads on
    # after the command has ended.
    stop_after = args.stop_after.encode()
    shown = b""
    stopped = False
    status = None
    with open(args.transcript, "wb") as transcript:
        while True:
            if resume and stopped:
                resume.clear()
                termios.tcflow(slave, termios.TCOON)
                stopped = False
                print("output resumed", flush=True)
            try:
                ready, _, _ = select.select([master], [], [], 0.05)
            except InterruptedError:
                continue
            if ready:
                chunk = os.read(master, 65536)
                transcript.write(chunk)
                transcript.flush()
                shown += chunk
            if not stopped and stop_after and stop_after in shown:
                termios.tcflow(slave, termios.TCOOFF)
                stopped = True
                stop_after = b""
                print("output stopped", flush=True)
            if status is None:
                done, wait_status = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(wait_status)
            elif not ready:
                break
    os.close(slave)
    os.close(master)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
