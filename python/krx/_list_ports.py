"""The serial devices of this machine, as pyserial's list_ports gives them.

    for p in krx.list_ports(probe=True):
        print(p.device, p.by_id, p.vid, p.pid, p.serial_number, p.opens, p.open_failure)
"""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import List, Optional

from ._declarations import KrxSerialDevice
from ._library import Library

lib: Library  # set by krx/__init__.py once the library is loaded

# Room for devices that appear between the count and the listing.
_SPARE = 8


@dataclass(frozen=True)
class PortInfo:
    """One serial device. Texts the machine does not tell are None.

    device: the name to open ("/dev/ttyUSB0", "COM3"): krx.open(device=...).
    by_id: its stable name in /dev/serial/by-id, which stays when it is plugged in again.
    bus: "usb", "pnp", "pci", "platform", ...
    vid, pid: a USB device's vendor and product ids (0x0403, 0x6001).
    serial_number, manufacturer, product: a USB device's strings.
    opens: whether it opened just now (list_ports(probe=True)); None when not tried.
    open_failure: why it did not open ("permission denied (group dialout)", ...).
    """

    device: str
    by_id: Optional[str]
    bus: Optional[str]
    vid: Optional[int]
    pid: Optional[int]
    serial_number: Optional[str]
    manufacturer: Optional[str]
    product: Optional[str]
    opens: Optional[bool]
    open_failure: Optional[str]


def _text(raw: bytes) -> Optional[str]:
    return raw.decode("utf-8", "replace") if raw else None


def _name(raw: bytes) -> Optional[str]:
    return os.fsdecode(raw) if raw else None  # a file name, as the system gives it


def _usb_id(raw: bytes) -> Optional[int]:
    return int(raw, 16) if raw else None


def _info(e: KrxSerialDevice) -> PortInfo:
    return PortInfo(device=os.fsdecode(e.device), by_id=_name(e.by_id), bus=_text(e.bus),
                    vid=_usb_id(e.vendor_id), pid=_usb_id(e.product_id),
                    serial_number=_text(e.serial), manufacturer=_text(e.manufacturer),
                    product=_text(e.product), opens=None if e.opens < 0 else e.opens == 1,
                    open_failure=_text(e.open_failure))


def list_ports(probe: bool = False) -> List[PortInfo]:
    """The serial devices of this machine, by name (numbers by value: ttyS2 before
    ttyS10). With probe, each is opened for a moment, without waiting, and closed at
    once: `opens` and `open_failure` tell whether it is free for use now."""
    count = lib.WComListDevices(None, 0, 0)
    entries = (KrxSerialDevice * (max(count, 0) + _SPARE))()
    entries[0].size = ctypes.sizeof(KrxSerialDevice)
    n = lib.WComListDevices(entries, len(entries), 1 if probe else 0)
    if n < 0:
        raise RuntimeError("krx: WComListDevices refused its entries")
    return [_info(e) for e in entries[:min(n, len(entries))]]
