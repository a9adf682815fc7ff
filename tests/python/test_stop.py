"""Ctrl-C while a call waits in the library (sim:, real time): KeyboardInterrupt soon
after the signal, nothing of the stopped call given as its result, the port working on
afterwards; pytest-timeout's signal method ends a call that waits; a long peek takes
memory only as far as it has read."""
from __future__ import annotations

import os
import signal
import textwrap
import threading
import time
import tracemalloc
from typing import Callable, List

import pytest

import krx
from conftest import ROOT, SimPhone

# The library ends a wait within 50 ms of the signal; the rest is Python's handler and
# a loaded machine's scheduling.
CTRL_C_BOUND_S = 0.2
SIGNAL_AFTER_S = 0.3


def ctrl_c_after(seconds: float, sent: List[float]) -> threading.Timer:
    """SIGINT to the process, as a terminal's Ctrl-C sends it, after `seconds`: the
    kernel may hand it to any thread, so the library's wait sees it through the
    wake-up descriptor only. The moment it went is appended to `sent`."""
    def send() -> None:
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(seconds, send)
    timer.start()
    return timer


def interrupted(call: Callable[[], object]) -> float:
    """Runs `call` with a Ctrl-C after SIGNAL_AFTER_S: the seconds from the signal to
    the KeyboardInterrupt (Python's handler raises it as the library's call returns,
    stopped: its last error the stop's)."""
    sent: List[float] = []
    timer = ctrl_c_after(SIGNAL_AFTER_S, sent)
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            call()
        ended = time.monotonic()
    finally:
        timer.cancel()
    assert sent, "the call ended before the signal"
    assert krx.lib.WComGetLastError() == krx.lib.KRX_ERROR_INTERRUPTED, raised.value
    return ended - sent[0]


def test_ctrl_c_ends_a_5_s_ping_and_the_port_goes_on(sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("power=off").device, timeout=5) as p:
        took = interrupted(lambda: p.ping(fast=True))
        assert took < CTRL_C_BOUND_S
        assert krx.lib.WComInterruptRequested() == 0
        p.timeout = 0.25
        p.service_mode("normal")  # the phone switched on through its loader
        p.ping()
        assert p.identification() == 0x1E


def test_ctrl_c_ends_a_100_kb_peek_without_giving_its_bytes(phone: krx.Port) -> None:
    data = bytes(range(251)) * 8
    phone.poke(0x20000, data)
    got: List[bytes] = []
    took = interrupted(lambda: got.append(phone.peek(0x20000, 100_000)))
    assert took < CTRL_C_BOUND_S
    assert got == []  # no part of the range claimed as read
    assert phone.peek(0x20000, len(data)) == data
    phone.ping()


# Part writes of 1000 bytes, A's and B's by turns, until a Ctrl-C: the block holds one
# of them whole (EELITE rewrites the block; EEFULL, more than one in-place request
# long, too), never a part of each.
@pytest.mark.parametrize("store", [krx.EELITE, krx.EEFULL])
def test_ctrl_c_leaves_a_part_write_old_or_new(phone: krx.Port, store: krx.Store) -> None:
    head = bytes(range(200))
    patterns = [b"A" * 1000, b"B" * 1000]
    phone.ee_write_block(store, 70, head + patterns[1], version=4)
    sent: List[float] = []
    timer = ctrl_c_after(SIGNAL_AFTER_S, sent)
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            for turn in range(1000):
                phone.ee_write(store, 70, len(head), patterns[turn % 2])
    finally:
        timer.cancel()
    assert sent
    cause = raised.value.__cause__
    if isinstance(cause, krx.EeError):  # stopped in the library: EE error 14
        assert cause.number == 14
    block = phone.ee_read(store, 70)
    assert block[:len(head)] == head
    assert block[len(head):] in patterns, block[len(head):].count(b"A")
    assert phone.ee_block_info(store, 70) == krx.EeBlock(1200, 4)


def test_a_ctrl_c_between_calls_does_not_stop_the_next(sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim().device) as p:
        p.ping()  # the wake-up descriptor is set
        with pytest.raises(KeyboardInterrupt):
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(1)
        started = time.monotonic()
        assert p.peek(0x20000, 62) == bytes(62)
        p.ping()
        assert time.monotonic() - started < 1


def test_pytest_timeouts_signal_method_ends_a_waiting_call(
        pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("PYTHONPATH", str(ROOT / "python"))
    monkeypatch.setenv("KRX_LIBRARY", krx.lib.path)
    pytester.makepyfile(textwrap.dedent("""
        import krx
        import pytest

        @pytest.mark.timeout(1, method="signal")
        def test_a_20_s_ping():
            with krx.open(device="sim:timed,power=off", timeout=20) as p:
                p.ping(fast=True)

        def test_the_library_works_on():
            with krx.open(device="sim:next") as p:
                p.ping()
    """))
    started = time.monotonic()
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider")
    took = time.monotonic() - started
    result.assert_outcomes(failed=1, passed=1)
    result.stdout.fnmatch_lines(["*Timeout*"])
    assert took < 10, "the ping ran its 20 s"


def test_a_long_peek_takes_memory_only_as_far_as_it_read(
        sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("power=off").device, timeout=0.01) as p:
        tracemalloc.start()
        try:
            with pytest.raises(krx.Error):
                p.peek(0, 0xFFFF0000)  # the first request goes unanswered
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
    assert peak < 1_000_000


def test_another_thread_stops_the_call_with_the_library_s_stop_request(
        sim: Callable[..., SimPhone]) -> None:
    with krx.open(device=sim("power=off").device, timeout=5) as p:
        timer = threading.Timer(SIGNAL_AFTER_S, krx.lib.WComInterrupt)
        timer.start()
        started = time.monotonic()
        try:
            with pytest.raises(KeyboardInterrupt) as raised:
                p.ping(fast=True)
        finally:
            timer.cancel()
        assert time.monotonic() - started < SIGNAL_AFTER_S + CTRL_C_BOUND_S
        cause = raised.value.__cause__
        assert isinstance(cause, krx.Error) and cause.code == krx.lib.KRX_ERROR_INTERRUPTED
        assert krx.lib.WComInterruptRequested() == 0  # cleared: the port works on
        p.timeout = 0.25
        p.service_mode("normal")
        p.ping()
