#!/usr/bin/env python3
"""Runs a command on a pseudo terminal, as in a console window of its own, and prints
what the terminal showed, without its escape sequences and carriage returns; exits
with the command's status. Under wine that terminal is the console of cmd.exe and of
every program that attaches to it.

Usage: console_run.py COMMAND [ARG]..."""
import os
import pty
import re
import select
import sys
import time

BOUND_S = 120  # the command is ended after this long


def main() -> int:
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    shown = b""
    end = time.monotonic() + BOUND_S
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:  # the terminal hung up: the command ended
            break
        if not data:
            break
        shown += data
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    # wine's console draws a blank as "cursor forward": a blank again.
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), shown)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")
    sys.stdout.buffer.write(text)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
