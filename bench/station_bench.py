#!/usr/bin/env python3
"""Station benchmarks against krx-phonesim phones on pseudo terminals.

side by side: N phones (default 8) adjusted by one contrast-adjust --batch --ports
  run, against the wall time of one phone's run; the median of a few repeats each.
soak: runs (default 300) of contrast-adjust --batch --port 1 in a row against one
  served phone with next_phone_ms, every run checked green; the run time of the
  first and the last runs, and the phone's resident memory after the first runs
  and after the last.

    station_bench.py BIN_DIR OUT.json

KRX_STATION_PHONES, KRX_STATION_REPEATS and KRX_SOAK_RUNS change the counts.
Prints progress to stderr and writes the figures as JSON.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The next phone is on the bench before the next run opens its port (100 ms).
PHONE = "power=service,eefull_block=5007:2,next_phone_ms=50"
RUN_BOUND_S = 120


class Phone:
    """krx-phonesim --pty; its terminal's path is the first line of its output."""

    def __init__(self, bin_dir):
        self.proc = subprocess.Popen([os.path.join(bin_dir, "krx-phonesim"), "--pty",
                                      "--phone", PHONE],
                                     stdout=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path:
            raise RuntimeError("krx-phonesim did not start")

    def resident_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def adjust(bin_dir, work, env, args):
    """One contrast-adjust --batch run; its wall time and whether it ended green."""
    start = time.monotonic()
    done = subprocess.run([os.path.join(bin_dir, "contrast-adjust"), "--batch", *args,
                           "--contrast", "300", "--ini", os.path.join(work, "none.ini")],
                          cwd=work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, timeout=RUN_BOUND_S)
    took = time.monotonic() - start
    lines = done.stdout.splitlines()
    green = done.returncode == 0 and bool(lines) and lines[-1] == "result: success"
    return took, green


def side_by_side(bin_dir, work, count, repeats):
    phones = [Phone(bin_dir) for _ in range(count)]
    try:
        env = dict(os.environ)
        for port, phone in enumerate(phones, start=1):
            env[f"KRX_COM{port}"] = phone.path
        one, many, green = [], [], True
        for _ in range(repeats):
            t, ok = adjust(bin_dir, work, env, ["--port", "1"])
            one.append(t)
            green = green and ok
            t, ok = adjust(bin_dir, work, env, ["--ports", f"1-{count}"])
            many.append(t)
            green = green and ok
        return {"phones": count, "one_phone_s": statistics.median(one),
                "side_by_side_s": statistics.median(many),
                "ratio": statistics.median(many) / statistics.median(one), "all_green": green}
    finally:
        for phone in phones:
            phone.stop()


def soak(bin_dir, work, runs):
    phone = Phone(bin_dir)
    try:
        env = dict(os.environ, KRX_COM1=phone.path)
        times, memory, green = [], [], 0
        for i in range(runs):
            t, ok = adjust(bin_dir, work, env, ["--port", "1"])
            times.append(t)
            memory.append(phone.resident_kb())
            green += ok
            if (i + 1) % 50 == 0:
                print(f"soak: {i + 1} of {runs} runs, {green} green", file=sys.stderr)
        tenth = max(1, runs // 10)
        first, last = times[:tenth], times[-tenth:]
        return {"runs": runs, "green": green,
                "first_runs_s": statistics.median(first), "last_runs_s": statistics.median(last),
                "time_ratio": statistics.median(last) / statistics.median(first),
                "rss_first_kb": memory[tenth - 1], "rss_last_kb": memory[-1],
                "rss_growth_kb": memory[-1] - memory[tenth - 1]}
    finally:
        phone.stop()


def main():
    bin_dir, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    count = int(os.environ.get("KRX_STATION_PHONES", "8"))
    repeats = int(os.environ.get("KRX_STATION_REPEATS", "3"))
    runs = int(os.environ.get("KRX_SOAK_RUNS", "300"))
    with tempfile.TemporaryDirectory() as work:
        print(f"station: {count} phones side by side, {repeats} repeats", file=sys.stderr)
        result = {"side_by_side": side_by_side(bin_dir, work, count, repeats)}
        print(f"soak: {runs} runs against one served phone", file=sys.stderr)
        result["soak"] = soak(bin_dir, work, runs)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
