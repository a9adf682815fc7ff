#!/usr/bin/env python3
"""System calls per Frame exchange, counted with strace.

Runs a benchmark program under `strace -f`, finds the writes of the ping Frame
(02 01 03 14: a write to a terminal, a send to a socket) made by the thread that
wrote the first one, and counts that thread's system calls from one ping write to
the next. Prints, as JSON, the median count and the calls of the most common
exchange.

    syscalls_per_exchange.py PROGRAM FILTER
"""
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

PING = re.compile(r'"\\2\\1\\3\\24", 4[), ]')
WRITES = ("write", "sendto", "send")
LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. )?([a-z_0-9]+)")


def trace(program, bench_filter, path):
    subprocess.run(["strace", "-f", "-qq", "-o", path, program,
                    f"--benchmark_filter={bench_filter}", "--benchmark_min_time=0.5"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def exchanges(path):
    """The main thread's calls between consecutive ping writes, one list per exchange."""
    pinger = None
    current = None
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m or " resumed>" in line:  # a call split by another thread counts once
                continue
            tid, call = m.groups()
            is_ping = call in WRITES and PING.search(line) is not None
            if pinger is None:
                if not is_ping:
                    continue
                pinger = tid
            if tid != pinger:
                continue
            if is_ping:
                if current is not None:
                    found.append(current)
                current = []
            if current is not None:
                current.append(call)
    return found


def main():
    program, bench_filter = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "strace.out")
        trace(program, bench_filter, path)
        found = exchanges(path)
    if not found:
        print(json.dumps({"error": "no ping exchanges seen"}))
        return 1
    counts = [len(calls) for calls in found]
    typical = collections.Counter(" ".join(c) for c in found).most_common(1)[0][0]
    print(json.dumps({"exchanges": len(found), "median": statistics.median(counts),
                      "mean": statistics.mean(counts), "typical": typical}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
