"""The pytest plugin (pytest_krx): the krx_port fixture, the trace of a failed test in
its report, and the Port a test body left open, in pytest sessions of their own."""
from __future__ import annotations

from typing import Callable

import pytest

from conftest import SimPhone

STATION_TESTS = '''
import krx

seen = []

def test_the_fixture_opens_the_port(krx_port):
    seen.append(krx_port)
    assert (krx_port.port, krx_port.device) == (2, DEVICE)
    krx_port.ping()

def test_a_failure_reports_the_trace(krx_port):
    assert seen[0].closed  # the test before closed its port
    assert krx_port.identification() == 0x80  # the phone is 0x1E

def test_a_port_left_open_by_a_failed_test():
    p = krx.open(5, device=DEVICE)
    p.ping()
    assert False

def test_finds_that_com_free():
    with krx.open(5, device=DEVICE) as p:
        p.ping()
'''


def test_the_fixture_traces_and_closes_and_a_port_left_open_is_closed(
        pytester: pytest.Pytester, sim: Callable[..., SimPhone]) -> None:
    device = sim().device
    pytester.makepyfile(STATION_TESTS.replace("DEVICE", repr(device)))
    result = pytester.runpytest("-p", "pytest_krx", "-W", "always::ResourceWarning",
                                "--krx-port", "2", "--krx-device", device)
    result.assert_outcomes(passed=2, failed=2)
    out = result.stdout.str()
    trace = out[out.index("krx trace COM2"):out.index("test_a_port_left_open_by_a_failed_test")]
    assert "1: T:" in trace and " S:05 L:01 C:04 D:21" in trace  # the identification request
    assert out.count("krx trace COM") == 1  # only the failed test with the fixture
    assert "test_a_port_left_open_by_a_failed_test left COM5" in out  # its ResourceWarning


def test_the_fixture_opens_sim_or_what_krx_com_names(
        pytester: pytest.Pytester, sim: Callable[..., SimPhone],
        monkeypatch: pytest.MonkeyPatch) -> None:
    device = sim().device
    pytester.makepyfile('''
def test_on_com1(krx_port):
    assert (krx_port.port, krx_port.device) == (1, "sim:")

def test_on_com3(krx_port, pytestconfig):
    if pytestconfig.getoption("krx_port") == 3:
        assert krx_port.device == DEVICE and krx_port.identification() == 0x1E
'''.replace("DEVICE", repr(device)))
    pytester.runpytest("-p", "pytest_krx").assert_outcomes(passed=2)
    monkeypatch.setenv("KRX_COM3", device)
    pytester.runpytest("-p", "pytest_krx", "--krx-port", "3", "-k", "com3").assert_outcomes(
        passed=1, deselected=1)
