"""A shift of a station, as a line runs one: contrast-adjust --batch --continuous on
four fixtures against krx-phonesim phones on pseudo terminals, for KRX_SHIFT_SECONDS
(default 60) of real time, its records in the run log, a real SQLite file and a real
PostgreSQL server of the test's own at once. COM3's phones are of a type the program
has no switch for (each run fails), COM4's fixture stays silent for 8 s after each
phone. The server is stopped in the middle of the shift and started again, and
SIGTERM ends the shift. Then:

- every phone adjusted has exactly one record in the run log, in SQLite and in
  PostgreSQL, and on stdout (--json), the same record everywhere;
- no phone was lost: each fixture's phones (their serial numbers, selector 7) come
  one after the other, 1, 2, 3, ..., each once;
- the counts the station printed are those of the records, and so is the yield;
- krx-report renders both databases' pages in chromium with their plots.
"""

import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "report"))
import postgres_server  # noqa: E402
import test_report as report_suite  # noqa: E402

CONTRAST_ADJUST = os.environ.get("KRX_CONTRAST_ADJUST")
PHONESIM = os.environ.get("KRX_PHONESIM")
SECONDS = float(os.environ.get("KRX_SHIFT_SECONDS", "60"))
OUTAGE = (0.35, 0.55)  # the server is down from this part of the shift to that
PHONE = "power=service,eefull_block=5007:2,serial_data=7,"
FIXTURES = {1: "next_phone_ms=300", 2: "next_phone_ms=300", 3: "next_phone_ms=300,ident=0x20",
            4: "next_phone_ms=8000"}
FAIL_REASON = "Mobile Type Switch not defined !!"
END_BOUND_S = 60  # a stopped station ends its ports at their next safe point
OUTCOMES = {"pass", "fail", "refused-type", "no-phone", "interrupted", "line-gone"}
UTC = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"


class Phone:
    """krx-phonesim --pty; its terminal's path is the first line of its output."""

    def __init__(self, options):
        self.proc = subprocess.Popen([PHONESIM, "--pty", "--phone", options], stdout=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        assert self.path, "krx-phonesim did not start"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def field(line, name):
    """A run-log field's value: a word, or a text in double quotes."""
    m = re.search(rf' {name}=("(?:[^"\\]|\\.)*"|\S*)', line)
    assert m, f"no {name}= in {line}"
    v = m.group(1)
    return v[1:-1] if v.startswith('"') else v


@pytest.fixture(scope="module")
def shift(tmp_path_factory):
    if not (CONTRAST_ADJUST and PHONESIM):
        pytest.skip("KRX_CONTRAST_ADJUST and KRX_PHONESIM name no programs")
    why = postgres_server.cannot_run()
    if why:
        pytest.skip(why)
    work = tmp_path_factory.mktemp("shift")
    server = postgres_server.PostgresServer()
    phones = {port: Phone(PHONE + options) for port, options in FIXTURES.items()}
    try:
        ini = work / "station.ini"
        ini.write_text("[Station]\nName = line-1-st1\nIdentityData = 7\n")
        env = dict(os.environ, PGPASSFILE=server.password_file)
        for port, phone in phones.items():
            env[f"KRX_COM{port}"] = phone.path
        sqlite_db = str(work / "runs.sqlite")
        out, err = open(work / "stdout", "w"), open(work / "stderr", "w")
        station = subprocess.Popen(
            [CONTRAST_ADJUST, "--batch", "--ports", "1-4", "--continuous", "--contrast", "300", "--json",
             "--operator", "J. Doe", "--db", sqlite_db, "--db", server.url, "--ini", str(ini),
             "--log", str(work / "runs.log")],
            cwd=work, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        began = time.monotonic()

        def until(part):
            time.sleep(max(0.0, began + SECONDS * part - time.monotonic()))

        until(OUTAGE[0])
        server.stop()
        until(OUTAGE[1])
        server.start()
        until(1.0)
        station.send_signal(signal.SIGTERM)
        stopped = time.monotonic()
        try:
            code = station.wait(timeout=END_BOUND_S)
        except subprocess.TimeoutExpired:
            station.kill()
            station.wait()
            pytest.fail(f"the station did not end within {END_BOUND_S} s of SIGTERM")
        ended_in = time.monotonic() - stopped
        out.close()
        err.close()
        yield {
            "work": work, "code": code, "ended_in": ended_in, "sqlite": sqlite_db, "server": server,
            "env": env, "log": (work / "runs.log").read_text().splitlines(),
            "stdout": (work / "stdout").read_text().splitlines(), "stderr": (work / "stderr").read_text(),
        }
    finally:
        for phone in phones.values():
            phone.stop()
        server.close()


def json_lines(shift):
    objects = [json.loads(line) for line in shift["stdout"]]
    runs = [o for o in objects if o["type"] == "run"]
    counts = [o for o in objects if o["type"] == "counts"]
    return runs, counts


def test_the_shift_ends_cleanly_on_sigterm(shift):
    assert shift["code"] == 0, shift["stderr"]
    runs, counts = json_lines(shift)
    assert len(counts) == 1 and shift["stdout"][-1].startswith('{"type":"counts"'), shift["stdout"][-3:]
    # Every run that SIGTERM met ended as interrupted, at its port's next safe point.
    assert shift["ended_in"] < END_BOUND_S
    leftover = [p for p in os.listdir(shift["work"] / "krx-spool") if p.endswith(".json")] \
        if (shift["work"] / "krx-spool").exists() else []
    assert leftover == [], "records left in the spool"


def test_every_phone_has_one_record_in_the_log_sqlite_and_postgresql(shift):
    log = shift["log"]
    runs, _ = json_lines(shift)
    assert len(log) >= 20, shift["stderr"]
    logged = sorted(field(line, "run_id") for line in log)
    assert len(set(logged)) == len(logged), "a run logged twice"
    conn = sqlite3.connect(shift["sqlite"])
    in_sqlite = sorted(r[0] for r in conn.execute("SELECT run_id FROM krx_runs"))
    in_postgresql = sorted(str(r[0]) for r in shift["server"].admin("SELECT run_id FROM krx_runs"))
    assert in_sqlite == logged
    assert in_postgresql == logged
    assert sorted(r["run_id"] for r in runs) == logged
    # The same record everywhere: outcome, port and the phone's serial number.
    by_id = {r["run_id"]: r for r in runs}
    sqlite_rows = {r[0]: r[1:] for r in conn.execute(
        "SELECT u.run_id, u.outcome, u.port, i.data FROM krx_runs u"
        " LEFT JOIN krx_run_identity i ON i.run_id = u.run_id AND i.selector = 7")}
    pg_rows = {str(r[0]): r[1:] for r in shift["server"].admin(
        "SELECT u.run_id, u.outcome, u.port, i.data FROM krx_runs u"
        " LEFT JOIN krx_run_identity i ON i.run_id = u.run_id AND i.selector = 7")}
    reasons = {}
    for run_id, reason in conn.execute("SELECT run_id, reason FROM krx_run_reasons ORDER BY run_id, position"):
        reasons.setdefault(run_id, []).append(reason)
    conn.close()
    for line in log:
        run_id = field(line, "run_id")
        outcome, port = field(line, "result"), int(field(line, "port")[3:])
        identity = field(line, "identity")
        serial = identity[2:] if identity.startswith("7:") and identity != "7:none" else None
        assert outcome in OUTCOMES, line
        assert field(line, "station") == "line-1-st1" and field(line, "operator") == "J. Doe", line
        assert field(line, "program").startswith("contrast-adjust ") and field(line, "library"), line
        assert re.fullmatch(UTC, field(line, "start")) and re.fullmatch(UTC, field(line, "end")), line
        assert int(field(line, "duration_ms")) >= 0, line
        assert (by_id[run_id]["outcome"], by_id[run_id]["port"]) == (outcome, port)
        assert sqlite_rows[run_id] == (outcome, port, serial), line
        assert pg_rows[run_id] == (outcome, port, serial), line
        if outcome == "pass":
            assert serial is not None, line
            assert field(line, "contrast_written") == "0x2C" and field(line, "contrast_read") == "0x2C", line
        if outcome == "fail":
            assert field(line, "popups") == FAIL_REASON and by_id[run_id]["reasons"] == [FAIL_REASON], line
            assert reasons[run_id] == [FAIL_REASON], line


def test_no_phone_was_lost_or_adjusted_twice(shift):
    serials = {port: [] for port in FIXTURES}
    for line in shift["log"]:
        port = int(field(line, "port")[3:])
        identity = field(line, "identity")
        if identity.startswith("7:") and identity != "7:none":
            serials[port].append((int(identity[2:], 16), field(line, "result")))
    for port, seen in serials.items():
        # The phones of a fixture one after the other: none left out, none twice; only
        # the last may be the one SIGTERM met.
        assert [n for n, _ in seen] == list(range(1, len(seen) + 1)), (port, seen)
        judged = "fail" if port == 3 else "pass"
        assert all(result == judged for _, result in seen[:-1]), (port, seen)
        assert seen and seen[-1][1] in (judged, "interrupted"), (port, seen)
    # The silent fixture held no other.
    assert len(serials[1]) >= len(serials[4]) + 3, serials


def test_the_counts_and_the_yield_are_those_of_the_records(shift):
    _, (counts,) = json_lines(shift)
    outcomes = {}
    per_port = {}
    for line in shift["log"]:
        result, port = field(line, "result"), field(line, "port")
        outcomes[result] = outcomes.get(result, 0) + 1
        per_port.setdefault(port, {}).setdefault(result, 0)
        per_port[port][result] += 1
    assert counts["runs"] == len(shift["log"])
    for outcome in OUTCOMES:
        assert counts[outcome] == outcomes.get(outcome, 0), outcome
    judged = outcomes.get("pass", 0) + outcomes.get("fail", 0)
    assert outcomes.get("pass", 0) >= 10 and outcomes.get("fail", 0) >= 5, outcomes
    assert counts["yield"] == pytest.approx(outcomes.get("pass", 0) / judged)
    for port, seen in per_port.items():
        assert counts["ports"][port]["runs"] == sum(seen.values()), port
        assert counts["ports"][port]["pass"] == seen.get("pass", 0), port
    # The operator saw the outage once and its end once, for the whole station.
    told = shift["stderr"].splitlines()
    assert sum(" cannot take records (" in line for line in told) == 1, shift["stderr"]
    assert sum(" is back: the waiting records are sent" in line for line in told) == 1, shift["stderr"]
    assert postgres_server.PASSWORD not in shift["stderr"]


def test_krx_report_renders_the_shift_in_chromium(shift, tmp_path):
    if report_suite.chromium() is None:
        pytest.skip("Debian's chromium is not installed")
    passed = sum(field(line, "result") == "pass" for line in shift["log"])
    for db, env in ((shift["sqlite"], None), (shift["server"].url, {"PGPASSFILE": shift["server"].password_file})):
        page_file = str(tmp_path / "page.html")
        page = report_suite.report(db, page_file, env=env)
        tiles = report_suite.tiles(page)
        assert tiles["runs"] == str(len(shift["log"])) and tiles["pass"] == str(passed), db
        assert page.count("<svg") == 4
        png = str(tmp_path / "page.png")
        report_suite.screenshot(page_file, png, str(tmp_path))
        # The bars of the passes per station and per hour, the contrast's histogram.
        assert report_suite.pixels_of(png, report_suite.PASS_GREEN) > 5000, db
        assert report_suite.pixels_of(png, report_suite.CONTRAST_BLUE) > 2000, db
        # The failures' bars and the Pareto of their reason.
        assert report_suite.pixels_of(png, report_suite.FAIL_RED) > 3000, db
        assert FAIL_REASON in page
