"""krx.list_ports(): the machine's serial devices through WComListDevices, held against
this machine's sysfs read here, and the entries as PortInfo."""
from __future__ import annotations

import ctypes
import os
import re
from pathlib import Path
from typing import List, Union

import pytest

import krx
from krx import _list_ports
from krx._declarations import KrxSerialDevice

SYS_TTY = Path("/sys/class/tty")


def by_number(name: str) -> List[Union[str, int]]:
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def sysfs_devices() -> List[str]:
    """The ttys with hardware behind them, less the serial8250 placeholders."""
    if not SYS_TTY.is_dir():
        return []
    names = []
    for tty in SYS_TTY.iterdir():
        placeholder = (tty / "type").is_file() and (tty / "type").read_text().strip() == "0"
        if (tty / "device").exists() and not placeholder:
            names.append(f"/dev/{tty.name}")
    return sorted(names, key=by_number)


@pytest.mark.skipif(os.name == "nt", reason="the sysfs of Linux")
def test_list_ports_gives_the_machines_devices_by_name() -> None:
    ports = krx.list_ports()
    assert [p.device for p in ports] == sysfs_devices()
    for p in ports:
        assert p.opens is None and p.open_failure is None, p  # not tried
        assert p.by_id is None or p.by_id.startswith("/dev/serial/by-id/"), p


def test_the_probe_tells_whether_each_opens_and_why_not() -> None:
    for p in krx.list_ports(probe=True):
        assert isinstance(p.opens, bool), p
        assert (p.open_failure is None) == p.opens, p


def test_the_library_writes_entries_of_its_own_layout() -> None:
    assert ctypes.sizeof(KrxSerialDevice) == 1064
    entries = (KrxSerialDevice * 2)()
    entries[0].size = ctypes.sizeof(KrxSerialDevice)
    n = krx.lib.WComListDevices(entries, 2, 0)
    assert n == len(krx.list_ports())
    for e in entries[:min(n, 2)]:
        assert e.size == ctypes.sizeof(KrxSerialDevice) and e.device
    short = (KrxSerialDevice * 1)()
    short[0].size = ctypes.sizeof(KrxSerialDevice) - 1
    assert krx.lib.WComListDevices(short, 1, 0) == -1
    assert krx.lib.WComListDevices(None, 1, 0) == -1


def test_an_entry_becomes_a_port_info() -> None:
    e = KrxSerialDevice(size=ctypes.sizeof(KrxSerialDevice), device=b"/dev/tty\xffUSB0",
                        by_id=b"/dev/serial/by-id/usb-FTDI-if00", bus=b"usb", vendor_id=b"0403",
                        product_id=b"6001", serial=b"A9XK3C1B", manufacturer=b"F\xc3\xbcr",
                        product=b"FT232R USB UART", opens=0,
                        open_failure=b"permission denied (group dialout)")
    info = _list_ports._info(e)
    assert info == krx.PortInfo(
        device=os.fsdecode(b"/dev/tty\xffUSB0"), by_id="/dev/serial/by-id/usb-FTDI-if00",
        bus="usb", vid=0x0403, pid=0x6001, serial_number="A9XK3C1B", manufacturer="F\u00fcr",
        product="FT232R USB UART", opens=False, open_failure="permission denied (group dialout)")
    assert os.fsencode(info.device) == b"/dev/tty\xffUSB0"  # the name opens what it names
    bare = _list_ports._info(KrxSerialDevice(device=b"COM3", opens=-1))
    assert bare == krx.PortInfo("COM3", None, None, None, None, None, None, None, None, None)
    assert _list_ports._info(KrxSerialDevice(device=b"COM4", opens=1)).opens is True
