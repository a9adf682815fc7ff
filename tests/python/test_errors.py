"""Failures with the library's exact codes and texts, the context manager, and the one
thread the library is used from."""
from __future__ import annotations

import errno
import os
import pty
import socket
import struct
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional, Tuple

import pytest

import krx
from krx import _errors
from conftest import ServedPhone, SimPhone, child_env


def _fails(call: Callable[[], Any]) -> krx.Error:
    with pytest.raises(krx.Error) as e:
        call()
    return e.value


@pytest.mark.parametrize("options, call, code, function, text", [
    # no answer: the frame layer's code stays
    (["power=off"], lambda p: p.ping(), 0x00030008, "WComRead", "No KRX header received"),
    (["power=off"], lambda p: p.identification(), 0x00030008, "WComRead",
     "No KRX header received"),
    # the loader hears only 19200 Bd: the fast entry at 57600 Bd gets no acknowledge
    (["power=off"], lambda p: p.service_mode("fast"), 0x000E0012, "WInitServiceMode",
     "Could not start communication with Mobile"),
    ([], lambda p: p.hardware_info(9), 0x0040004C, "WGetHardwareInfo", "Unsupported HW info"),
    ([], lambda p: p.hardware_data(9), 0x0048004C, "WGetHardwareData", "Unsupported HW info"),
])
def test_a_failed_call_raises_its_code_with_the_texts_of_the_tables(
        sim: Callable[..., SimPhone], options: List[str], call: Callable[[krx.Port], Any],
        code: int, function: str, text: str) -> None:
    with krx.open(2, device=sim(*options).device) as p:
        e = _fails(lambda: call(p))
        assert (e.code, e.function, e.text, e.port) == (code, function, text, 2)
        assert str(e).startswith(f"COM2: {e.call} failed: {function}: {text} (0x{code:08X})")


def test_open_failures(sim: Callable[..., SimPhone], tmp_path: Path) -> None:
    e = _fails(lambda: krx.open(device=str(tmp_path / "no-such-tty")))
    assert (e.call, e.code, e.function, e.text) == (
        "WComOpen", 0x00010001, "WComOpen", "Could not open serial device")
    device = sim().device
    with krx.open(4, device=device):
        e = _fails(lambda: krx.open(4, device=device))
        assert (e.code, e.text) == (0x00010036, "Device already in use")
    with pytest.raises(ValueError):
        krx.open(11)


def test_a_failure_that_sets_no_code_says_so(sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("secure=on").device) as p:
        _fails(lambda: p.hardware_info(9))  # leaves 0x0040004C
        # A refused memory read is an answer of the wrong length: no code of its own.
        e = _fails(lambda: p.peek(0, 10))
        assert (e.call, e.code, e.unchanged) == ("WPeekMemory", 0x0040004C, True)
        assert "this call can fail without one, so it may be older" in str(e)
        assert _fails(lambda: p.hardware_data(9)).unchanged is False


def test_ee_errors_carry_the_number_and_its_text(phone: krx.Port) -> None:
    with pytest.raises(krx.EeError) as e:
        phone.ee_block_info(krx.EELITE, 4321)
    assert (e.value.call, e.value.number, e.value.text, e.value.port) == (
        "WGiveEeliteBlockVersionAndSize", 2, "Data-Block doesnt exist", 1)
    assert str(e.value) == ("COM1: WGiveEeliteBlockVersionAndSize failed: EE error 2:"
                            " Data-Block doesnt exist")
    assert krx.lib.GiveLastEeError() == 2
    assert isinstance(e.value, krx.KrxError) and not isinstance(e.value, krx.Error)


@pytest.mark.parametrize("number, text", [
    (0, "Everything Ok ?"), (10, "Internal Write-Error: Not same ID "),
    (12, "Not same ID in mobiles answer"), (13, "Block left incomplete on the mobile"),
    (14, "Interrupted by a stop request"), (15, "Unknown Error-Number"),
    (-1, "Unknown Error-Number"),
])
def test_ee_error_texts(number: int, text: str) -> None:
    assert krx.ee_error_text(number) == text


@pytest.mark.parametrize("code, texts", [
    (0, ("WComPrintLastError", "No error description available")),
    (0x00030031, ("WComRead", "KRX Message length overflow")),
    (0x0003003D, ("WComRead", 'KRX-Comm.: No response for "close loop"')),
    (0x00480048, ("WGetHardwareData", "KRX unexpected message len")),
])
def test_error_texts(code: int, texts: tuple[str, str]) -> None:
    assert krx.error_texts(code) == texts


def test_the_context_manager_closes_on_an_exception_and_only_on_leaving(
        served: Callable[..., ServedPhone]) -> None:
    phone = served()
    with pytest.raises(KeyError) as raised:
        with krx.open(device=phone.device) as p:
            with pytest.raises(krx.Error):
                p.hardware_info(9)
            p.ping()  # a failed call left the port open
            assert phone.report_path.exists() is False
            raise KeyError("station step")
    assert raised.value.args == ("station step",) and p.closed
    assert phone.report()["port closes"] == "1"
    with pytest.raises(ValueError, match="COM1 is closed"):
        p.ping()
    p.close()  # closing again does nothing
    with krx.open(device=phone.device) as again:  # COM1 is free
        again.ping()


def test_a_second_thread_is_refused_while_the_first_lives(phone: krx.Port) -> None:
    refused: List[BaseException] = []

    def station() -> None:
        for call in (phone.ping, krx.lib.WComGetLastError):
            try:
                call()
            except BaseException as e:
                refused.append(e)

    worker = threading.Thread(target=station, name="worker")
    worker.start()
    worker.join()
    assert [type(e) for e in refused] == [krx.ThreadError, krx.ThreadError]
    assert "'worker'" in str(refused[0]) and "'MainThread'" in str(refused[0])
    phone.ping()  # the owner goes on


# Stations that run each job on a new thread: one after another works, two at once not.
HANDOVER = r"""
import sys, threading, krx
outcome = []
def job(device, hold=None, go=None):
    try:
        with krx.open(device=device) as p:
            p.ping()
            if hold:
                hold.set(); go.wait()
        outcome.append("ok")
    except krx.ThreadError:
        outcome.append("refused")
        if hold: hold.set()
for name in ("a", "b"):
    t = threading.Thread(target=job, args=("sim:" + name,)); t.start(); t.join()
hold, go = threading.Event(), threading.Event()
first = threading.Thread(target=job, args=("sim:c", hold, go)); first.start()
hold.wait()
second = threading.Thread(target=job, args=("sim:d",)); second.start(); second.join()
go.set(); first.join()
print(" ".join(outcome))
"""


def test_a_thread_takes_over_once_the_one_before_has_ended() -> None:
    out = subprocess.run([sys.executable, "-c", HANDOVER], env=child_env(), capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["ok", "ok", "refused", "ok"]


def test_every_kind_names_its_row_of_the_library_tables() -> None:
    for index, (text, _) in _errors.MESSAGE_KINDS.items():
        assert krx.error_texts(index)[1] == text, index
    for index, (name, _) in _errors.FUNCTION_KINDS.items():
        assert krx.error_texts(index << 16)[0] == name, index
    for number, (text, _) in _errors.EE_KINDS.items():
        assert krx.ee_error_text(number) == text, number


def _held_pty() -> Iterator[str]:
    """A pseudo terminal's path, already open (exclusively) on COM1."""
    master, slave = pty.openpty()
    try:
        with krx.open(1, device=os.ttyname(slave)):
            yield os.ttyname(slave)
    finally:
        os.close(master)
        os.close(slave)


@pytest.mark.parametrize("device, kinds, reason, number", [
    ("{tmp}/ttyUSB9", (krx.OpenError,), "no such device", errno.ENOENT),
    ("rfc2217://127.0.0.1:1", (krx.OpenError,), "connection refused", errno.ECONNREFUSED),
    ("held pty", (krx.PortBusyError,), "device is busy (held by another program)",
     errno.EBUSY),
])
def test_an_open_failure_is_an_oserror_with_the_systems_reason(
        tmp_path: Path, device: str, kinds: Tuple[type, ...], reason: str,
        number: int) -> None:
    held = _held_pty()
    name = next(held) if device == "held pty" else device.format(tmp=tmp_path)
    try:
        with pytest.raises(kinds) as raised:
            krx.open(2, device=name)
    finally:
        held.close()
    e = raised.value
    assert isinstance(e, OSError) and isinstance(e, krx.Error)
    assert (e.code, e.reason, e.errno, e.strerror, e.filename) == (0x00010001, reason, number,
                                                                   reason, name)
    assert str(e) == (f"COM2: WComOpen failed: WComOpen: Could not open serial device"
                      f" (0x00010001): {reason}")


def test_an_open_the_server_resets_is_refused_in_the_systems_words() -> None:
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()

        def turn_away() -> None:  # as a device server whose port is taken does
            client, _ = listener.accept()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()

        server = threading.Thread(target=turn_away)
        server.start()
        with pytest.raises(krx.OpenError) as raised:
            krx.open(2, device=f"rfc2217://127.0.0.1:{listener.getsockname()[1]}")
        server.join()
    reason = f"connection refused ({os.strerror(errno.ECONNRESET)})"
    assert (raised.value.reason, raised.value.errno) == (reason, errno.ECONNREFUSED)


@pytest.mark.parametrize("options, call, kind, also", [
    (["power=off"], lambda p: p.ping(), krx.NoAnswerError, TimeoutError),
    (["power=off"], lambda p: p.receive(), krx.NoAnswerError, TimeoutError),
    (["power=off"], lambda p: p.service_mode("fast"), krx.NoAnswerError, TimeoutError),
    ([], lambda p: p.hardware_info(9), krx.Error, None),
    ([], lambda p: p.ee_read(krx.EELITE, 4321), krx.EeBlockNotFoundError, None),
])
def test_a_failure_raises_its_kind(sim: Callable[..., SimPhone], options: List[str],
                                   call: Callable[[krx.Port], Any], kind: type,
                                   also: Optional[type]) -> None:
    with krx.open(device=sim(*options).device) as p:
        with pytest.raises(krx.KrxError) as raised:
            call(p)
    assert type(raised.value) is kind
    assert also is None or isinstance(raised.value, also)


def test_the_port_in_use_is_a_port_busy_error(phone: krx.Port) -> None:
    with pytest.raises(krx.PortBusyError) as raised:
        krx.open(1, device="sim:")
    assert (raised.value.code, raised.value.reason, raised.value.errno) == (0x00010036, "", None)
    assert "may be older" not in str(raised.value)  # WComOpen always sets its code


def test_a_kind_outside_error_is_raised_with_the_error_as_its_cause(
        sim: Callable[..., SimPhone], monkeypatch: pytest.MonkeyPatch) -> None:
    # The place for a call that the library's stop request ended: KeyboardInterrupt.
    monkeypatch.setitem(_errors.MESSAGE_KINDS, 8, ("No KRX header received", KeyboardInterrupt))
    with krx.open(device=sim("power=off").device) as p:
        with pytest.raises(KeyboardInterrupt) as raised:
            p.ping()
        assert not p.closed
    cause = raised.value.__cause__
    assert isinstance(cause, krx.Error) and cause.code == 0x00030008
