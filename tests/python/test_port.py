"""Port's methods against virtual phones in this process (sim:, real time), and against
phones krx-phonesim serves where a test reads what the phone holds afterwards."""
from __future__ import annotations

import gc
import logging
import math
import os
import threading
from pathlib import Path
from typing import Any, Callable, List

import pytest

import krx
from conftest import ServedPhone, SimPhone


def test_open_finds_its_device_by_argument_by_name_and_by_environment(
        sim: Callable[..., SimPhone], served: Callable[..., ServedPhone],
        monkeypatch: pytest.MonkeyPatch) -> None:
    default = krx.device_name(3)
    a, b, c = served(), served("ident=0x80"), sim("ident=0x21")
    with krx.open(3, device=a.device) as p:
        assert (p.port, p.device, p.baud) == (3, a.device, 57600)
        assert (p.timeout, p.timeout_ms) == (0.25, 250)
        assert p.identification() == 0x1E
    assert krx.device_name(3) == default  # device= held for that open only

    krx.set_device_name(3, b.device)
    try:
        with krx.open(3) as p:
            assert p.identification() == 0x80
        monkeypatch.setenv("KRX_COM3", c.device)  # the environment overrides the name
        with krx.open(3, timeout=0.04) as p:
            assert (p.device, p.timeout_ms, p.identification()) == (c.device, 40, 0x21)
        with pytest.raises(ValueError, match="KRX_COM3=.* would override device="):
            krx.open(3, device=a.device)
    finally:
        krx.set_device_name(3, None)
    assert a.report()["port closes"] == "1" and b.report()["port closes"] == "1"


def test_mode_and_the_service_mode_entries(sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("power=normal").device) as p:
        assert p.mode() == "normal"
    with krx.open(device=sim().device) as p:
        assert p.mode() == "service"


# The fast entry boots at the port's speed: the loader hears only 19200 Bd, so the
# firmware of that phone runs at 19200 Bd too.
@pytest.mark.parametrize("kind, baud", [("normal", 57600), ("fast", 19200), ("tdma", 57600)])
def test_service_mode_starts_a_phone_that_is_off(sim: Callable[..., SimPhone], kind: str,
                                                 baud: int) -> None:
    with krx.open(baud=baud, device=sim("power=off", f"baud={baud}").device) as p:
        with pytest.raises(krx.Error):
            p.mode()
        p.service_mode(kind)  # type: ignore[arg-type]
        p.ping()
        assert p.mode() == "service"
        assert p.baud == baud  # the line is back at its speed


def test_service_mode_with_dsp_loads_the_image_and_off_switches_off(
        served: Callable[..., ServedPhone]) -> None:
    phone = served("power=off")
    with krx.open(device=phone.device) as p:
        p.service_mode(dsp=True, wait=0.01)
        p.ping(fast=True)
        p.off()
        with pytest.raises(krx.Error):
            p.ping(fast=True)
    assert phone.report()["power"] == "off"


def test_identification_hardware_info_and_data(sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("ident=0x1234", "hw_info=7:0x42", "hw_data=3:01A0FF").device) as p:
        assert p.identification() == 0x1234
        assert p.hardware_info(7) == 0x42
        data = p.hardware_data(3)
        assert type(data) is bytes and data == b"\x01\xa0\xff"


def test_peek_and_poke_ranges_across_requests(phone: krx.Port) -> None:
    data = bytes(range(256)) * 2
    phone.poke(0x20000, bytearray(data))          # 21 requests of up to 25 bytes
    got = phone.peek(0x20000, len(data))          # 17 requests of up to 31 bytes
    assert type(got) is bytes and got == data
    phone.poke(0xFFFFFFF0, memoryview(b"\xAA" * 15))  # up to the last address of a range
    assert phone.peek(0xFFFFFFF0, 15) == b"\xAA" * 15
    assert phone.peek(0, 0) == b"" and phone.poke(0, b"") is None


def test_frames_request_and_receive(phone: krx.Port) -> None:
    assert phone.request(0x02, b"\x14") == krx.Frame(0x02, b"\x14\xAA")  # a ping
    phone.write_frame(0x05, b"\x21")  # identification; the answer waits in the input
    answer = phone.receive(0x05, 0x21)
    assert answer == krx.Frame(0x05, b"\x21\x1E\x00") and type(answer.data) is bytes


def test_contrast_and_the_eefull_record_reach_the_phone(
        served: Callable[..., ServedPhone]) -> None:
    phone = served()
    with krx.open(device=phone.device) as p:
        p.ee_write(krx.EEFULL, 5007, 0, b"\x2C\x2C")
        p.contrast(0x2C)
    assert phone.report()["eefull 5007"] == "2C 2C"
    assert phone.report()["display contrast"] == "0x2C"


@pytest.mark.parametrize("store", [krx.EELITE, krx.EEFULL])
def test_ee_blocks_written_read_and_deleted(phone: krx.Port, store: krx.Store) -> None:
    block = bytes(range(60))
    phone.ee_write_block(store, 65, block, version=3)
    assert phone.ee_block_info(store, 65) == krx.EeBlock(60, 3)
    assert phone.ee_read(store, 65) == block
    patch = bytes(range(100, 158))  # EEFULL: in place, 27 + 27 + 4 bytes
    phone.ee_write(store, 65, 1, patch)
    assert phone.ee_read(store, 65) == block[:1] + patch + block[59:]
    got = phone.ee_read(store, 65, 58, 2)
    assert type(got) is bytes and got == patch[57:] + block[59:]
    assert phone.ee_read(store, 65, 60) == b""
    info = phone.ee_info(store)
    assert info.max_block_id >= 65 and len(info.space) == 3
    phone.ee_delete_block(store, 65)
    with pytest.raises(krx.EeError) as e:
        phone.ee_read(store, 65)
    assert (e.value.number, e.value.text) == (2, "Data-Block doesnt exist")


@pytest.mark.parametrize("store", [krx.EELITE, krx.EEFULL])
@pytest.mark.parametrize("offset, length", [(0, 5), (4, 2), (5, 0)])
def test_ee_ranges_beyond_the_block_fail_and_write_nothing(
        phone: krx.Port, store: krx.Store, offset: int, length: int) -> None:
    phone.ee_write_block(store, 70, b"abcd")
    with pytest.raises(ValueError, match=f"{store.value} block 70 holds 4 bytes"):
        phone.ee_read(store, 70, offset, length)
    if length:
        with pytest.raises(ValueError, match="beyond its end"):
            phone.ee_write(store, 70, offset, b"x" * length)
    assert phone.ee_read(store, 70) == b"abcd"


def test_trace_logs_the_line_and_close_ends_it(sim: Callable[..., SimPhone],
                                               tmp_path: Path) -> None:
    device = sim().device
    first, second, third = (tmp_path / f"{n}.log" for n in ("first", "second", "third"))
    with krx.open(device=device) as p:
        p.trace(first)
        p.ping()
        p.trace(None)
        size = first.stat().st_size
        p.ping()
        assert size > 0 and first.stat().st_size == size  # stopped
        p.trace(second)  # still running when the port closes
        p.ping()
    # The next port of that number traces again: close stopped the trace.
    with krx.open(device=device) as p:
        p.trace(third)
        p.ping()
    assert second.stat().st_size > 0 and third.stat().st_size > 0


def test_line_settings_reach_the_phone(phone: krx.Port) -> None:
    phone.baud = 19200  # the phone listens at 57600: it hears noise
    assert phone.baud == 19200
    phone.timeout = 0.03
    with pytest.raises(krx.Error):
        phone.ping(fast=True)
    phone.baud = 57600
    phone.ping(fast=True)
    assert (phone.timeout, phone.timeout_ms) == (0.03, 30)


@pytest.mark.parametrize("call, error", [
    (lambda p: p.contrast(256), ValueError),
    (lambda p: p.contrast(-1), ValueError),
    (lambda p: p.contrast(True), ValueError),
    (lambda p: p.contrast(1.0), TypeError),
    (lambda p: p.peek(0, -1), ValueError),
    (lambda p: p.peek(0xFFFFFFFF, 1), ValueError),   # the range would end beyond 32 bits
    (lambda p: p.peek(2**32, 1), ValueError),
    (lambda p: p.poke(0, [1, 2, 3]), TypeError),      # bytes, never lists of ints
    (lambda p: p.poke(0, 3), TypeError),
    (lambda p: p.poke(0, "abc"), TypeError),
    (lambda p: p.write_frame(2, b""), ValueError),
    (lambda p: p.write_frame(2, bytes(34)), ValueError),
    (lambda p: p.write_frame(256, b"\x14"), ValueError),
    (lambda p: p.hardware_info(256), ValueError),
    (lambda p: p.service_mode("gsm"), ValueError),  # type: ignore[arg-type]
    (lambda p: p.service_mode(wait=0.1), ValueError),  # a wait needs the DSP load
    (lambda p: p.ee_read("EEFULL", 5007), TypeError),
    (lambda p: p.ee_read(krx.EEFULL, 0x10000 + 5007), ValueError),  # no silent wrap to 5007
    (lambda p: p.ee_write(krx.EEFULL, 5007, 0, [1, 2]), TypeError),
    (lambda p: p.ee_write_block(krx.EELITE, 1, b"", version=256), ValueError),
    (lambda p: setattr(p, "timeout", -1), ValueError),
])
def test_arguments_out_of_range_are_refused_before_anything_is_sent(
        served: Callable[..., ServedPhone], call: Callable[[krx.Port], Any],
        error: type) -> None:
    phone = served()
    with krx.open(device=phone.device) as p:
        p.trace(phone.report_path.with_suffix(".log"))
        with pytest.raises(error):
            call(p)
    assert phone.report_path.with_suffix(".log").read_text() == ""
    assert phone.report()["eefull 5007"] == "00 00"


@pytest.mark.parametrize("pty", [True, False], ids=["pseudo terminal", "rfc2217"])
def test_a_line_that_goes_away_raises_line_gone(served: Callable[..., ServedPhone],
                                                pty: bool) -> None:
    phone = served("power=service", pty=pty)
    with krx.open(device=phone.device) as p:
        p.ping()
        assert krx.lib.WComDeviceWentAway(p.handle) == 0
        phone.stop()  # the terminal's other end closes, or the server's socket
        with pytest.raises(krx.LineGoneError) as gone:
            p.ping()
        assert isinstance(gone.value, OSError)
        assert (gone.value.call, gone.value.port) == ("WPingMobile", 1)
        assert krx.lib.WComDeviceWentAway(p.handle) == 1
        with pytest.raises(krx.LineGoneError):  # and so on, until it is closed
            p.identification()


def test_a_port_left_open_is_closed_once_collected_with_a_resource_warning(
        sim: Callable[..., SimPhone]) -> None:
    device = sim().device

    def step() -> None:  # opens without with, and drops the Port
        krx.open(device=device).ping()

    with pytest.warns(ResourceWarning, match=r"COM1 \(sim:py\d+\) was not closed"):
        step()
        gc.collect()
    # Dropped on another thread while this one uses the library: closed by the next
    # call from this one.
    holder = [krx.open(device=device)]
    with pytest.warns(ResourceWarning, match="COM1"):
        worker = threading.Thread(target=holder.clear)
        worker.start()
        worker.join()
    with krx.open(device=device) as p:  # COM1 is free
        p.ping()


def test_a_closed_port_refuses_every_method(phone: krx.Port) -> None:
    phone.close()
    calls: List[Callable[[krx.Port], Any]] = [
        lambda p: p.handle, lambda p: p.baud, lambda p: setattr(p, "baud", 9600),
        lambda p: p.timeout, lambda p: setattr(p, "timeout", 0.1), lambda p: p.timeout_ms,
        lambda p: p.trace(None), lambda p: p.write_frame(2, b"\x14"), lambda p: p.receive(),
        lambda p: p.request(2, b"\x14"), lambda p: p.ping(), lambda p: p.mode(),
        lambda p: p.service_mode(), lambda p: p.off(), lambda p: p.identification(),
        lambda p: p.hardware_info(1), lambda p: p.hardware_data(1), lambda p: p.contrast(1),
        lambda p: p.peek(0, 0), lambda p: p.poke(0, b""), lambda p: p.peek(0, 1),
        lambda p: p.ee_write(krx.EEFULL, 5007, 0, b""),
        lambda p: p.ee_write(krx.EEFULL, 5007, 0, b"x"), lambda p: p.ee_read(krx.EEFULL, 1),
        lambda p: p.ee_block_info(krx.EELITE, 1), lambda p: p.ee_info(krx.EELITE),
        lambda p: p.ee_write_block(krx.EELITE, 1, b""), lambda p: p.ee_delete_block(krx.EELITE, 1),
    ]
    for n, call in enumerate(calls):
        with pytest.raises(ValueError, match="^COM1 is closed$"):
            call(phone)
            pytest.fail(f"call {n} returned")


@pytest.mark.parametrize("name", ["keep\0.trace", b"keep\0.trace"])
def test_a_trace_path_with_nul_is_refused_and_the_running_trace_goes_on(
        phone: krx.Port, tmp_path: Path, name: str | bytes) -> None:
    running = tmp_path / "running.trace"
    phone.trace(running)
    path = os.path.join(os.fsencode(tmp_path) if isinstance(name, bytes) else tmp_path, name)
    with pytest.raises(ValueError, match="without NUL"):
        phone.trace(path)
    phone.ping()
    assert sorted(os.listdir(tmp_path)) == ["running.trace"]  # no file "keep"
    assert "D:14" in running.read_text()


def test_an_empty_krx_com_counts_as_unset(sim: Callable[..., SimPhone],
                                          monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KRX_COM2", "")
    device = sim().device
    with krx.open(2, device=device) as p:
        assert p.device == device
    krx.set_device_name(2, device)
    try:
        assert krx.device_name(2) == device
    finally:
        krx.set_device_name(2, None)


def test_open_takes_a_device_name_on_the_lowest_free_com(
        sim: Callable[..., SimPhone], monkeypatch: pytest.MonkeyPatch) -> None:
    a, b = sim().device, sim("ident=0x80").device
    monkeypatch.setenv("KRX_COM2", "/dev/ttyUSB7")  # COM2 is another device's
    monkeypatch.setenv("KRX_COM3", sim().device)
    raw = krx.lib.WComOpen(2, 57600)  # COM3 opened past the package
    assert raw != krx.lib.KRX_INVALID_HANDLE
    monkeypatch.setenv("KRX_COM3", "")
    try:
        with krx.open(a, timeout=0.1) as first, krx.open(b) as second:
            assert (first.port, first.device, first.timeout_ms) == (1, a, 100)
            assert (second.port, second.device, second.identification()) == (4, b, 0x80)
    finally:
        krx.lib.WComClose(raw)
    with pytest.raises(TypeError, match="takes the device once"):
        krx.open(a, device=b)


@pytest.mark.parametrize("seconds, ms", [
    (0.25, 250), (0.1, 100), (1, 1000), (0, 0), (0.0001, 1), (1e-9, 1), (0.0305, 31),
    (4294967.295, 0xFFFFFFFF),
])
def test_timeouts_are_seconds_kept_as_whole_milliseconds(phone: krx.Port, seconds: float,
                                                         ms: int) -> None:
    phone.timeout = seconds
    assert (phone.timeout_ms, phone.timeout) == (ms, ms / 1000)


@pytest.mark.parametrize("seconds, error", [
    (-0.001, ValueError), (4294967.296, ValueError), (math.nan, ValueError),
    (math.inf, ValueError), (True, TypeError), ("1", TypeError), (None, TypeError),
])
def test_timeouts_out_of_range_are_refused(phone: krx.Port, seconds: Any,
                                           error: type) -> None:
    with pytest.raises(error, match="timeout"):
        phone.timeout = seconds
    with pytest.raises(error, match="wait"):
        phone.service_mode(dsp=True, wait=seconds)
    assert phone.timeout_ms == 250


def test_the_package_logs_opens_frames_failures_and_closes(
        sim: Callable[..., SimPhone], caplog: pytest.LogCaptureFixture) -> None:
    device = sim().device
    caplog.set_level(logging.DEBUG, logger="krx")
    with krx.open(device=device) as p:
        p.request(0x02, b"\x14")
        with pytest.raises(krx.Error):
            p.hardware_info(9)
    lines = [(r.levelname, r.getMessage()) for r in caplog.records]
    assert ("INFO", f"COM1: open on {device} at 57600 Bd") in lines
    assert ("DEBUG", "COM1: sent 02: 14") in lines
    assert ("DEBUG", "COM1: received 02: 14 AA") in lines
    assert ("INFO", "COM1: WGetHardwareInfo failed: WGetHardwareInfo: Unsupported HW info"
                    " (0x0040004C)") in lines
    assert lines[-1] == ("INFO", "COM1: closed")
    # Nothing above INFO: a program that configures no logging sees nothing.
    assert {r.name for r in caplog.records} == {"krx"}
    assert max(r.levelno for r in caplog.records) == logging.INFO


def test_a_part_write_left_incomplete_says_so_and_gives_the_block_back(
        sim: Callable[..., SimPhone]) -> None:
    # The phone loses write-data requests after 20: the rewrite fails half way, and its
    # one repeat at once; then the phone takes them again.
    with krx.open(device=sim("eefull_block=300:2000", "ee_write_data_lost=20:4").device) as p:
        patch = bytes(range(1, 101))
        with pytest.raises(krx.EeBlockIncompleteError) as raised:
            p.ee_write(krx.EEFULL, 300, 1000, patch)
        e = raised.value
        assert (e.number, e.text) == (13, "Block left incomplete on the mobile")
        assert e.before == bytes(2000) and e.version == 0
        assert e.after == bytes(1000) + patch + bytes(900)
        p.ee_write_block(krx.EEFULL, 300, e.before, e.version)
        assert p.ee_read(krx.EEFULL, 300) == e.before
