#!/usr/bin/env python3
"""Pings a phone through the shared library, as a test station would from Python.

Usage: ping.py [--lib build/lib/libkrx.so] [--port N] [--count K]
COM N's device comes from KRX_COM<N> (for example KRX_COM1=sim: for the virtual phone).
"""
import argparse
import ctypes
import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lib", default=os.path.join(here, "..", "build", "lib", "libkrx.so"))
    ap.add_argument("--port", type=int, default=1, help="COM port number, 1 to 10")
    ap.add_argument("--count", type=int, default=3)
    args = ap.parse_args()

    krx = ctypes.CDLL(args.lib)
    krx.WComOpen.restype = ctypes.c_int32
    krx.WComGetLastError.restype = ctypes.c_uint32
    text = ctypes.create_string_buffer(80)

    def last_error():
        code = krx.WComGetLastError()
        krx.WComGetErrorFunction(ctypes.c_uint32(code), text)
        fn = text.value.decode()
        krx.WComGetErrorString(ctypes.c_uint32(code), text)
        return "0x%08X %s: %s" % (code, fn, text.value.decode())

    name = ctypes.create_string_buffer(256)
    krx.WComGetDeviceName(args.port - 1, name, 256)
    print("COM%d is %s" % (args.port, name.value.decode()))
    h = krx.WComOpen(args.port - 1, ctypes.c_uint32(57600))
    if h == -1:
        print("cannot open COM%d: %s" % (args.port, last_error()))
        return 1
    ok = 0
    for i in range(args.count):
        req = (ctypes.c_uint8 * 1)(0x14)
        svc, ln = ctypes.c_uint8(), ctypes.c_uint8()
        data = (ctypes.c_uint8 * 32)()
        if krx.WComWrite(h, 0x02, 1, req) and krx.WComReceive(
                h, 0x02, 0x14, ctypes.byref(svc), ctypes.byref(ln), data) and ln.value >= 2:
            print("ping %d: answer %s" % (i + 1, " ".join("%02X" % data[k] for k in range(ln.value))))
            ok += 1
        else:
            print("ping %d: no answer (%s)" % (i + 1, last_error()))
    krx.WComClose(h)
    print("result: %d of %d pings answered" % (ok, args.count))
    return 0 if ok == args.count else 1


if __name__ == "__main__":
    sys.exit(main())
