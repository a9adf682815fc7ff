#!/usr/bin/python3
"""pyserial's RFC 2217 server (serial.rfc2217.PortManager) in front of a pyserial
loop:// port, for the interoperability tests: what a client writes comes back to it.

Prints the port it listens on (127.0.0.1, any free port) as the first line, then one
line each time the loop port's settings or modem lines change:
    baud=57600 bytesize=8 parity=N stopbits=1 dtr=0 rts=1
Serves one client, and ends when it leaves or after 60 s.
"""
import select
import socket
import sys
import time

import serial
import serial.rfc2217

LIFETIME_S = 60


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def state(port):
    return "baud=%d bytesize=%d parity=%s stopbits=%s dtr=%d rts=%d" % (
        port.baudrate, port.bytesize, port.parity, port.stopbits, port.dtr, port.rts)


def main():
    port = serial.serial_for_url("loop://", timeout=0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(LIFETIME_S)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    manager = serial.rfc2217.PortManager(port, Connection(conn))
    last = None
    deadline = time.monotonic() + LIFETIME_S
    while time.monotonic() < deadline:
        readable, _, _ = select.select([conn], [], [], 0.01)
        if readable:
            data = conn.recv(1024)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
        now = state(port)
        if now != last:
            print(now, flush=True)
            last = now
        waiting = port.in_waiting
        if waiting:
            conn.sendall(b"".join(manager.escape(port.read(waiting))))
        manager.check_modem_lines()
    return 0


if __name__ == "__main__":
    sys.exit(main())
