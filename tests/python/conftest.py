"""Fixtures of the Python package's tests: virtual phones in this process (sim:), each
test with phones of its own, and phones served by krx-phonesim, whose report says what
the phone holds when its port closes."""
from __future__ import annotations

import itertools
import os
import select
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Iterator, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))  # the tree's package, whatever is installed

import krx  # noqa: E402

pytest_plugins = ["pytester"]  # test_plugin.py runs pytest sessions of its own

_names = itertools.count(1)


def child_env(**extra: str) -> Dict[str, str]:
    """The environment of a Python child process: this tree's package over the library
    this process loaded, and `extra` on top."""
    return dict(os.environ, PYTHONPATH=str(ROOT / "python"), KRX_LIBRARY=krx.lib.path, **extra)


@dataclass
class SimPhone:
    """A virtual phone of its own in this process: `device` opens it."""
    device: str


@pytest.fixture
def sim() -> Callable[..., SimPhone]:
    """sim("power=off", "ident=0x80") puts a new phone with those options on the bench."""
    def make(*options: str) -> SimPhone:
        return SimPhone(",".join([f"sim:py{next(_names)}", *options]))
    return make


PHONESIM = os.environ.get("KRX_PHONESIM", str(ROOT / "build" / "bin" / "krx-phonesim"))
START_BOUND_S = 5.0


class ServedPhone:
    """A virtual phone that krx-phonesim serves over RFC 2217 (which carries DTR, so a
    phone that is off boots), or with pty=True on a pseudo terminal: `device` opens it,
    `report()` reads what it held when its port last closed (EEFULL block 5007, display
    contrast, power, closes)."""

    def __init__(self, options: List[str], report_path: Path, pty: bool = False) -> None:
        self.report_path = report_path
        line = ["--pty"] if pty else ["--rfc2217", "0"]
        self._server = subprocess.Popen(
            [PHONESIM, *line, "--phone", ",".join(options),
             "--report", str(report_path)], stdout=subprocess.PIPE, text=True)
        assert self._server.stdout is not None
        ready, _, _ = select.select([self._server.stdout], [], [], START_BOUND_S)
        announced = self._server.stdout.readline().strip() if ready else ""
        if not (announced.startswith("/dev/") if pty else announced.isdigit()):
            self.stop()
            raise RuntimeError(f"{PHONESIM} did not announce its {'terminal' if pty else 'port'}")
        self.device = announced if pty else f"rfc2217://127.0.0.1:{announced}"

    def report(self, closes: int = 1) -> Dict[str, str]:
        """The report once it counts at least `closes` closes of the port (the server
        writes it as soon as it sees the client leave)."""
        deadline = time.monotonic() + START_BOUND_S
        while True:
            held = self._read()
            if int(held.get("port closes", "0")) >= closes or time.monotonic() > deadline:
                return held
            time.sleep(0.01)

    def _read(self) -> Dict[str, str]:
        try:
            lines = self.report_path.read_text().splitlines()
        except FileNotFoundError:
            return {}
        return dict(line.split(": ", 1) for line in lines)

    def stop(self) -> None:
        self._server.terminate()
        try:
            self._server.wait(timeout=START_BOUND_S)
        except subprocess.TimeoutExpired:
            self._server.kill()
            self._server.wait()
        if self._server.stdout is not None:
            self._server.stdout.close()


@pytest.fixture
def served(tmp_path: Path) -> Iterator[Callable[..., ServedPhone]]:
    """served("power=off") starts krx-phonesim with a phone of those options (on a
    pseudo terminal with pty=True); every server ends with the test."""
    servers: List[ServedPhone] = []

    def make(*options: str, pty: bool = False) -> ServedPhone:
        servers.append(ServedPhone(list(options), tmp_path / f"phone{len(servers)}.txt", pty))
        return servers[-1]
    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def phone(sim: Callable[..., SimPhone]) -> Iterator[krx.Port]:
    """COM1 open on a new phone in service mode."""
    with krx.open(device=sim().device) as port:
        yield port


@pytest.fixture(autouse=True)
def _no_com_overrides(monkeypatch: pytest.MonkeyPatch) -> None:
    """The caller's KRX_COM<n> would reach the library: each test sets its own."""
    for n in range(1, krx.lib.KRX_PORT_COUNT + 1):
        monkeypatch.delenv(f"KRX_COM{n}", raising=False)
