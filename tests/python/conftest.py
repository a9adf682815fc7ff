"""Fixtures of the Python package's tests: virtual phones in this process (sim:), each
test with phones of its own, and the state a phone reports when its port closes."""
from __future__ import annotations

import itertools
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Iterator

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
    """A virtual phone of its own: `device` opens it, `report()` reads what it held
    when its port last closed (EEFULL block 5007, display contrast, power, closes)."""
    device: str
    report_path: Path

    def report(self) -> Dict[str, str]:
        lines = self.report_path.read_text().splitlines()
        return dict(line.split(": ", 1) for line in lines)


@pytest.fixture
def sim(tmp_path: Path) -> Callable[..., SimPhone]:
    """sim("power=off", "ident=0x80") puts a new phone with those options on the bench."""
    def make(*options: str) -> SimPhone:
        name = f"py{next(_names)}"
        report = tmp_path / f"{name}.txt"
        return SimPhone(",".join([f"sim:{name}", *options, f"report={report}"]), report)
    return make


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
