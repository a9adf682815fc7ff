"""Failures with the library's exact codes and texts, the context manager, and the one
thread the library is used from."""
from __future__ import annotations

import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, Callable, List

import pytest

import krx
from conftest import SimPhone, child_env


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
        assert "the last error did not change in this call" in str(e)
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
    (12, "Not same ID in mobiles answer"), (13, "Unknown Error-Number"),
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
        sim: Callable[..., SimPhone]) -> None:
    phone = sim()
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
