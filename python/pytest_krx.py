"""The krx package's pytest plugin, loaded by the entry point pytest11 once the
package is installed (from the source tree: pytest -p pytest_krx). It stands beside
the package and imports it only when a test asks for a port, so that pytest starts
also where the library cannot be loaded.

The fixture `krx_port` is the station's port, open for one test:

    def test_the_phone_answers(krx_port):
        krx_port.ping()

It opens COM `--krx-port` (default 1) at `--krx-baud` (default 57600 Bd) on the
device `--krx-device`, else on what KRX_COM<n> names, else on the virtual phone
"sim:"; it traces the port's traffic and closes the port after the test. A test that
fails gets the trace in its report (the section "krx trace COMn").

A Port that a test's own body opened and left open (an exception before its close,
no `with`) is closed at the end of that test with a ResourceWarning, so the next
test finds its COM free: the traceback pytest keeps of a failed test would hold it
open otherwise.
"""
from __future__ import annotations

import os
import sys
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Generator, Iterator, Set, TypeVar

import pytest

if TYPE_CHECKING:
    import krx

TRACE_LINES = 200  # the last lines of a trace that a failed test's report shows

_trace = pytest.StashKey[Path]()

_F = TypeVar("_F", bound=Callable[..., Any])
# pytest's hook marker, typed for checkers (pluggy ships no types).
_hookwrapper: Callable[[_F], _F] = pytest.hookimpl(hookwrapper=True)


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("krx", "the station's phone port (fixture krx_port)")
    group.addoption("--krx-port", type=int, default=1, metavar="N",
                    help="COM number of krx_port, 1 to 10 (default 1)")
    group.addoption("--krx-device", metavar="NAME",
                    help='device of that port ("/dev/ttyUSB0", "rfc2217://host:4001",'
                         ' "sim:"); default: KRX_COM<N> if set, else "sim:"')
    group.addoption("--krx-baud", type=int, default=57600, metavar="BD",
                    help="line speed of krx_port (default 57600)")


@pytest.fixture
def krx_port(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[krx.Port]:
    """The station's port, open and traced for this test, closed after it."""
    import krx
    port: int = request.config.getoption("krx_port")
    device = request.config.getoption("krx_device")
    if device is None and not os.environ.get(f"KRX_COM{port}"):
        device = "sim:"
    trace = tmp_path / f"krx-COM{port}.trace"
    with krx.open(port, request.config.getoption("krx_baud"), device=device) as p:
        p.trace(trace)
        request.node.stash[_trace] = trace
        yield p


@_hookwrapper
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    trace = item.stash.get(_trace, None)
    if trace is not None and report.failed and trace.is_file():
        lines = trace.read_text(encoding="latin-1").splitlines()
        shown = "\n".join(lines[-TRACE_LINES:])
        if len(lines) > TRACE_LINES:
            shown = f"(the last {TRACE_LINES} of {len(lines)} lines; all in {trace})\n" + shown
        report.sections.append((f"krx trace {trace.stem.removeprefix('krx-')}", shown))


def _open_ports() -> Set[krx.Port]:
    module = sys.modules.get("krx._port")
    return set(getattr(module, "_open_ports", {}).values())


@_hookwrapper
def pytest_runtest_call(item: pytest.Item) -> Generator[None, Any, None]:
    before = _open_ports()
    yield
    left_open = _open_ports() - before
    if not left_open:
        return
    import krx
    for p in left_open:
        warnings.warn(f"krx: {item.nodeid} left COM{p.port} ({p.device}) open; closing it."
                      f" Close a Port with close() or open it in a with block",
                      ResourceWarning)
        try:
            p.close()
        except krx.KrxError as e:
            warnings.warn(f"krx: closing COM{p.port} failed: {e}", ResourceWarning)
