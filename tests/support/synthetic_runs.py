"""Runs of a line as contrast-adjust records them, made up and fast to insert: for the
report's suite and the database benchmark, into a database whose schema the program
itself made (krx_runs, krx_run_reasons, krx_run_identity).

A shift of several stations over some hours: mostly passes of type 0x1E with their
contrast read back near the value set, some failures with the program's reasons,
empty fixtures, refused types, a lost line, a few slow runs; each phone with its own
serial number in selector 7. The same seed gives the same runs.
"""

import datetime as dt
import random
import uuid

REASONS = {
    "fail": [
        "Can't write contrast to EEFULL: Transmission-Error Mob -> PC",
        "Contrast written to EEFULL, but the record read back differs: 0x00 0x00, not 0x2C 0x2C",
        "Can't switch Mobile off",
        "Mobile is in NormalMode, turn off !!!",
        "Can't get Hardware Identification",
    ],
    "no-phone": ["Can't Switch Mobile Into Service Mode"],
    "refused-type": ["not possible to change contrast"],
    "interrupted": ["Run interrupted"],
    "line-gone": ["Can't Switch Mobile Into Service Mode"],
}
# Weights of the outcomes, and of the failure reasons (a Pareto has a head).
OUTCOME_WEIGHTS = [("pass", 88), ("fail", 6), ("no-phone", 3), ("refused-type", 2), ("interrupted", 0.5),
                   ("line-gone", 0.5)]
FAIL_WEIGHTS = [10, 5, 3, 2, 1]

RUN_COLUMNS = ("run_id", "station", "port", "device", "usb_serial", "operator", "program", "library",
               "started_at", "ended_at", "duration_ms", "hardware_ident", "dut_id", "contrast_written",
               "contrast_read", "contrast_stored", "outcome", "success")


def utc_text(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


def make_runs(count, seed=1, start=None, hours=12, stations=("line1-st1", "line1-st2", "line1-st3")):
    """count runs spread over `hours` from `start` (UTC): a list of (run, reasons,
    identity), run a tuple in RUN_COLUMNS' order, success as 1 or 0."""
    rng = random.Random(seed)
    start = start or dt.datetime(2025, 3, 5, 6, 0, tzinfo=dt.timezone.utc)
    span = hours * 3600.0
    outcomes = [o for o, _ in OUTCOME_WEIGHTS]
    weights = [w for _, w in OUTCOME_WEIGHTS]
    out = []
    for i in range(count):
        outcome = rng.choices(outcomes, weights)[0]
        station = rng.choice(stations)
        port = rng.randint(1, 4)
        began = start + dt.timedelta(seconds=span * i / max(count, 1) + rng.random())
        duration = int(rng.gauss(1150, 40)) if rng.random() > 0.01 else rng.randint(5000, 30000)
        if outcome == "no-phone":
            duration = 28000 + rng.randint(0, 900)
        ident = 0x80 if outcome == "refused-type" else (None if outcome in ("no-phone", "line-gone") else 0x1E)
        written = read = stored = None
        if outcome == "pass":
            written = 44
            read = stored = 44 if rng.random() > 0.03 else rng.choice([43, 45])
        elif outcome == "fail" and rng.random() < 0.5:
            written, read = 44, 0
        if outcome == "fail":
            reasons = [rng.choices(REASONS["fail"], FAIL_WEIGHTS)[0]]
        else:
            reasons = list(REASONS.get(outcome, []))
        run_id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        success = 1 if outcome in ("pass", "refused-type") else 0
        run = (run_id, station, port, f"/dev/ttyUSB{port - 1}", f"A9XK3C{port}B", "J. Doe",
               "contrast-adjust 1.1.0", "1.1.0", utc_text(began),
               utc_text(began + dt.timedelta(milliseconds=duration)), duration, ident, "",
               written, read, stored, outcome, success)
        identity = [] if ident is None else [(7, f"{i + 1:08X}")]
        out.append((run, reasons, identity))
    return out


def insert(conn, runs, mark="?", batch=1000):
    """Inserts runs in transactions of `batch` runs; mark is the driver's parameter
    mark (? for sqlite3, %s for psycopg2)."""
    postgresql = mark == "%s"  # PostgreSQL's success is a boolean; psycopg2 takes many rows at once
    tables = (("krx_runs", RUN_COLUMNS), ("krx_run_reasons", ("run_id", "position", "reason")),
              ("krx_run_identity", ("run_id", "selector", "data")))
    for at in range(0, len(runs), batch):
        part = runs[at:at + batch]
        rows = ([r[:-1] + ((bool(r[-1]),) if postgresql else (r[-1],)) for r, _, _ in part],
                [(r[0], k, text) for r, reasons, _ in part for k, text in enumerate(reasons)],
                [(r[0], sel, data) for r, _, identity in part for sel, data in identity])
        cur = conn.cursor()
        for (table, columns), values in zip(tables, rows):
            if postgresql:
                from psycopg2.extras import execute_values
                execute_values(cur, f"INSERT INTO {table} ({', '.join(columns)}) VALUES %s", values, page_size=batch)
            else:
                marks = ", ".join([mark] * len(columns))
                cur.executemany(f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({marks})", values)
        conn.commit()
        cur.close()
