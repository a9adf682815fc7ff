#!/usr/bin/python3
"""pyserial's RFC 2217 client (serial.serial_for_url) sends one ping Frame to the
server at 127.0.0.1:PORT and prints the answer's bytes in hex as its one line.

The ignition line (DTR) stays low, so that a phone in firmware keeps running.
"""
import sys

import serial

PING = bytes([0x02, 0x01, 0x03, 0x14])  # service 02, length 1, check, opcode 14
ANSWER_LENGTH = 5


def main():
    port = serial.serial_for_url("rfc2217://127.0.0.1:%d" % int(sys.argv[1]),
                                 baudrate=57600, timeout=1, do_not_open=True)
    port.dtr = False
    port.open()
    port.write(PING)
    print(port.read(ANSWER_LENGTH).hex(), flush=True)
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
