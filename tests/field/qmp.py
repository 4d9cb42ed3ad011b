#!/usr/bin/env python3
"""qmp.py SOCKET COMMAND [ARGUMENTS-JSON]: one command on QEMU's monitor (QMP)
at the unix socket SOCKET; prints its answer and ends 1 where QEMU refused it."""
import json
import socket
import sys


def main():
    path, command = sys.argv[1], sys.argv[2]
    arguments = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    with socket.socket(socket.AF_UNIX) as monitor:
        monitor.connect(path)
        replies = monitor.makefile("r")
        replies.readline()  # the greeting

        def ask(name, args=None):
            request = {"execute": name}
            if args:
                request["arguments"] = args
            monitor.sendall(json.dumps(request).encode() + b"\n")
            for line in replies:
                reply = json.loads(line)
                if "event" not in reply:  # events may arrive in between
                    return reply
            return {"error": "the monitor closed"}

        ask("qmp_capabilities")
        reply = ask(command, arguments)
    print(json.dumps(reply))
    return 1 if "error" in reply else 0


sys.exit(main())
