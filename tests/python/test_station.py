"""examples/station.py, the contrast adjustment, run as a station runs it."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Callable, List

import pytest

from conftest import ROOT, ServedPhone, child_env

STATION = ROOT / "examples" / "station.py"


def run_station(args: List[str], env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(STATION), *args], env=child_env(**env),
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("options, status, error, eefull, contrast", [
    # started through its bootstrap loader, adjusted: the record and the display
    (["power=off"], 0, None, "2C 2C", "0x2C"),
    ([], 0, None, "2C 2C", "0x2C"),
    # a record the run must leave as it is, though the type holds none
    (["ident=0x80", "eefull_block=5007:2"], 0, "not possible to change contrast", "00 00", "none"),
    (["ident=0x20", "eefull_block=5007:2"], 1, "Mobile Type Switch not defined !!", "00 00",
     "none"),
    (["power=normal"], 1, "Mobile is in NormalMode, turn off !!!", "00 00", "none"),
])
def test_the_station_adjusts_the_phone_it_may_adjust(
        served: Callable[..., ServedPhone], options: List[str], status: int, error: str | None,
        eefull: str, contrast: str) -> None:
    phone = served(*options)
    out = run_station(["--port", "2", "--contrast", "44"], {"KRX_COM2": phone.device})
    assert out.returncode == status, out.stderr
    assert out.stdout.splitlines()[-1] == ("result: success" if status == 0 else
                                           "result: failure")
    errors = [line for line in out.stderr.splitlines() if line.startswith("Error: ")]
    assert errors == ([f"Error: {error}"] if error else []), out.stderr
    report = phone.report()
    assert (report["eefull 5007"], report["display contrast"]) == (eefull, contrast)
    assert report["power"] == "off"  # also after a failure: the clean-up switches it off
    assert report["port closes"] == "1"


def test_the_station_reports_a_port_that_does_not_open(tmp_path: Path) -> None:
    out = run_station(["--device", str(tmp_path / "ttyUSB9")], {})
    assert out.returncode == 1
    assert "WComOpen failed: WComOpen: Could not open serial device" in out.stderr
    assert out.stderr.splitlines()[-1] == "Error: Can't Open Com Port"
