#!/usr/bin/env python3
"""A test station's contrast adjustment, written with the krx package.

Opens the phone's port at 57600 Bd, makes sure the phone is in service mode (starting
it through its bootstrap loader when it does not answer), waits until it answers pings,
reads its hardware identification and, for the one type that takes a contrast, stores
the contrast twice in EEFULL block 5007, reads it back and applies it to the display;
then switches the phone off and closes the port.

    station.py [--port N] [--device NAME] [--contrast C] [--trace FILE]

Each step is printed to stderr as it starts, each failure as "Error: TEXT"; the last
line on stdout is "result: success" or "result: failure". Exit status: 0 when the phone
was adjusted (or is of a type that takes no contrast), 1 when not, 2 for bad arguments.

Copy it and change what your station does differently: the steps are plain functions.
"""
from __future__ import annotations

import argparse
import sys
import time
from typing import List, Optional

import krx

BAUD = 57600                 # Bd
SETTLE_S = 1.0               # wait after the service-mode step, in s
PING_TRIES = 20
BETWEEN_PINGS_S = 0.5        # wait between two pings, in s
CONTRAST_BLOCK = 5007        # EEFULL block: the contrast byte twice

# Hardware identifications: the type that takes a contrast, and the types known to
# take none (not a failure). Any other is a type this station does not know.
ADJUST = {0x1E}
NO_CONTRAST = {*range(0x15, 0x1C), 0x1F, *range(0x21, 0x26), *range(0x41, 0x50),
               *range(0x52, 0x56), *range(0x80, 0x84), *range(0xC0, 0xC3)}


class Failed(Exception):
    """The run failed: the text for the operator."""


def step(text: str) -> None:
    print(f"... {text}", file=sys.stderr, flush=True)


def error(text: str) -> None:
    print(f"Error: {text}", file=sys.stderr, flush=True)


def reach_service_mode(phone: krx.Port) -> None:
    """A phone that does not answer is started in service mode; one in normal mode must
    be switched off by the operator first."""
    step("asking the phone's mode")
    try:
        mode = phone.mode()
    except krx.Error:
        step("no answer: starting the phone through its bootstrap loader")
        try:
            phone.service_mode("normal")
        except krx.Error as e:  # the pings tell whether the phone came up
            step(str(e))
        return
    if mode == "normal":
        raise Failed("Mobile is in NormalMode, turn off !!!")


def wait_for_pings(phone: krx.Port) -> None:
    step(f"waiting {SETTLE_S:.1f} s")
    time.sleep(SETTLE_S)
    for attempt in range(1, PING_TRIES + 1):
        if attempt > 1:
            time.sleep(BETWEEN_PINGS_S)
        step(f"ping {attempt} of {PING_TRIES}")
        try:
            phone.ping()
            return
        except krx.Error:
            pass
    raise Failed("Can't Switch Mobile Into Service Mode")


def adjust_contrast(phone: krx.Port, contrast: int) -> None:
    """Stores the contrast, checks what the phone holds, then applies it."""
    record = bytes([contrast, contrast])
    step(f"writing contrast 0x{contrast:02X} twice to EEFULL block {CONTRAST_BLOCK}")
    try:
        phone.ee_write(krx.EEFULL, CONTRAST_BLOCK, 0, record)
    except (krx.EeError, ValueError) as e:  # ValueError: the phone's block is too small
        raise Failed(f"Can't write contrast to EEFULL: {e}") from e
    # A check byte cannot catch every pair of flipped bits on a noisy line: read the
    # record back, so a run never ends as adjusted with other bytes in the phone.
    step(f"reading EEFULL block {CONTRAST_BLOCK} back")
    try:
        stored = phone.ee_read(krx.EEFULL, CONTRAST_BLOCK, 0, len(record))
    except krx.EeError as e:
        raise Failed(f"Contrast written to EEFULL, but reading it back failed: {e}") from e
    if stored != record:
        raise Failed("Contrast written to EEFULL, but the record read back differs:"
                     f" {stored.hex(' ')}, not {record.hex(' ')}")
    step(f"setting the display contrast to 0x{contrast:02X}")
    try:
        phone.contrast(contrast)
    except krx.Error as e:
        raise Failed("Can't set display contrast") from e


def adjust(phone: krx.Port, contrast: int) -> None:
    """The run on an open port; raises Failed or krx.Error."""
    reach_service_mode(phone)
    wait_for_pings(phone)
    step("reading the hardware identification")
    try:
        ident = phone.identification()
    except krx.Error as e:
        raise Failed("Can't get Hardware Identification") from e
    step(f"hardware identification 0x{ident:X}")
    if ident in ADJUST:
        adjust_contrast(phone, contrast)
    elif ident in NO_CONTRAST:
        error("not possible to change contrast")
    else:
        raise Failed("Mobile Type Switch not defined !!")
    step("switching the phone off")
    try:
        phone.off()
    except krx.Error as e:
        raise Failed("Can't switch Mobile off") from e


def run(port: int, device: Optional[str], contrast: int, trace: Optional[str]) -> bool:
    step(f"opening COM{port} at {BAUD} Bd")
    try:
        phone = krx.open(port, BAUD, device=device)
    except krx.Error as e:
        step(str(e))
        error("Can't Open Com Port")
        return False
    try:
        with phone:
            if trace:
                phone.trace(trace)
            try:
                adjust(phone, contrast)
            except (Failed, krx.KrxError) as e:
                if e.__cause__:
                    step(str(e.__cause__))  # what the library said
                error(str(e))
                step("cleaning up: phone off, port closed")
                try:
                    phone.off()
                except krx.Error:
                    pass
                return False
            step("closing the port")
    except krx.Error as e:
        step(str(e))
        error("Can't close COM-Port")
        return False
    return True


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=1, choices=range(1, 11), metavar="N",
                    help="COM port number, 1 to 10 (default 1)")
    ap.add_argument("--device", help='the device of that port ("/dev/ttyUSB0", "sim:");'
                    " default: what COM N resolves to (KRX_COM<N>, else the system's)")
    ap.add_argument("--contrast", type=int, default=128, choices=range(256), metavar="C",
                    help="contrast byte, 0 to 255 (default 128)")
    ap.add_argument("--trace", metavar="FILE", help="log the serial traffic to FILE")
    args = ap.parse_args(argv)
    try:
        ok = run(args.port, args.device, args.contrast, args.trace)
    except ValueError as e:  # a device name the package refuses
        ap.error(str(e))
    print("result: success" if ok else "result: failure")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
