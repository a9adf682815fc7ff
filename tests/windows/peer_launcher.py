#!/usr/bin/env python3
"""Starts and stops the Linux programs that the Windows suites talk to under wine
(krx-phonesim, ser2net, pyserial's server): a program under wine cannot start a
Linux program and read its output itself.

    peer_launcher.py [--program NAME=PATH]...

Listens on a free port of the loopback address and prints it as its first line.
One request per connection, its fields split by tabs, one line back (each in a
thread of its own, so that suites side by side do not wait for each other):

    start MODE PORT ARGV...  ->  ID PID LINE   MODE "line": LINE is the program's first
                                               line of output (within 5 s); "listen":
                                               PORT once something listens on it.
                                               ID 0 when it did not start.
    line ID MS               ->  the program's next line of output within MS, or ""
    wait ID MS               ->  its exit status within MS, or -1 (it is killed then)
    stop ID                  ->  SIGTERM, SIGKILL after 2 s; the exit status, or -1
    rss PID                  ->  the resident memory of PID in kB, or -1

ARGV[0] is a NAME given with --program, or a path. Runs until SIGTERM or SIGINT;
every program it started is stopped then.
"""
import argparse
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

START_S = 5.0
GRACE_S = 2.0


class Peer:
    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, errors="replace")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))

    def next_line(self, seconds):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return ""

    def wait(self, seconds):
        try:
            status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return -1
        return status if status >= 0 else -1  # ended by a signal

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        return self.wait(GRACE_S)


def listening(port, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return -1


class Launcher:
    def __init__(self, programs):
        self.programs = programs
        self.peers = {}
        self.next_id = 1
        self.lock = threading.Lock()

    def add(self, peer):
        with self.lock:
            peer_id, self.next_id = self.next_id, self.next_id + 1
            self.peers[peer_id] = peer
        return peer_id

    def answer(self, fields):
        op, args = fields[0], fields[1:]
        if op == "start":
            mode, port, argv = args[0], int(args[1]), args[2:]
            argv[0] = self.programs.get(argv[0], argv[0])
            try:
                peer = Peer(argv)
            except OSError:
                return "0\t-1\t"
            peer_id = self.add(peer)
            line = peer.next_line(START_S) if mode == "line" else (
                str(port) if listening(port, START_S) else "")
            return f"{peer_id}\t{peer.process.pid}\t{line}"
        if op == "rss":
            return str(resident_kb(int(args[0])))
        with self.lock:
            peer = self.peers.get(int(args[0]))
        if peer is None:
            return "" if op == "line" else "-1"
        if op == "line":
            return peer.next_line(int(args[1]) / 1000)
        if op == "wait":
            return str(peer.wait(int(args[1]) / 1000))
        if op == "stop":
            return str(peer.stop())
        return ""

    def stop_all(self):
        with self.lock:
            peers = list(self.peers.values())
        for peer in peers:
            peer.stop()

    def serve(self, client):
        with client, client.makefile("rw", encoding="utf-8", newline="\n") as f:
            request = f.readline().rstrip("\n")
            if request:
                f.write(self.answer(request.split("\t")) + "\n")
                f.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    options = parser.parse_args()
    launcher = Launcher(dict(p.split("=", 1) for p in options.program))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def end(*_):
        launcher.stop_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    while True:  # each request in a thread of its own: a wait holds up no other suite
        client, _ = listener.accept()
        threading.Thread(target=launcher.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
