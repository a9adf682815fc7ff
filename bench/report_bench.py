#!/usr/bin/env python3
"""The database of runs as it grows: for 10k, 100k and 1M runs of a line (made up as
tests/support/synthetic_runs.py makes them, over 30 days, in a database whose schema
contrast-adjust made), in an SQLite file and in a durable PostgreSQL server of the
bench's own (fsync on, stopped by its pid):

- the report's queries (krx-report's gather: the whole line, and one station's last
  24 hours), the median of a few repeats, with the schema's indexes and without them
  (dropped for the measure, made again after);
- 500 more records, one transaction each as the program writes them: records per
  second at that size, with the indexes and without;
- the indexes' share of the database's size.

    report_bench.py BIN_DIR OUT.json

KRX_REPORT_BENCH_SIZES (default "10000,100000,1000000") changes the sizes. Prints
progress to stderr and writes the figures as JSON.
"""
import argparse
import datetime as dt
import importlib.machinery
import importlib.util
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "report"))
import postgres_server  # noqa: E402
import synthetic_runs  # noqa: E402

REPEATS = 3
MORE_RECORDS = 500
DAYS = 30
# The schema's indexes for the report's questions (app/database_schema.h), to drop
# and make again.
INDEXES = {
    "krx_runs_started": "krx_runs (started_at)",
    "krx_runs_station_started": "krx_runs (station, started_at)",
    "krx_runs_outcome_started": "krx_runs (outcome, started_at)",
    "krx_runs_duration": "krx_runs (duration_ms)",
}


def load_report(bin_dir):
    path = os.path.join(bin_dir, "krx-report")
    loader = importlib.machinery.SourceFileLoader("krx_report", path)
    spec = importlib.util.spec_from_loader("krx_report", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def make_schema(bin_dir, work, target, env):
    """One real run against sim:, its record in target: the program makes the schema."""
    done = subprocess.run([os.path.join(bin_dir, "contrast-adjust"), "--batch", "--port", "1", "--contrast", "300",
                           "--db", target, "--ini", os.path.join(work, "none.ini")],
                          cwd=work, env=dict(os.environ, KRX_COM1="sim:", **env), capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"contrast-adjust --db {target}: {done.stderr}")


def median_time(fn):
    times = []
    for _ in range(REPEATS):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


class Target:
    """One database: its connection for writing, and krx-report's for reading."""

    def __init__(self, report, name, target, connect, mark):
        self.report, self.name, self.target, self.connect, self.mark = report, name, target, connect, mark
        self.conn = connect()

    def fill(self, runs):
        synthetic_runs.insert(self.conn, runs, mark=self.mark, batch=5000)

    def query_times(self, station, since):
        db = self.report.Database(self.target)
        whole = median_time(lambda: self.report.gather(db, self.report.Filter(None, None)))
        one = median_time(lambda: self.report.gather(db, self.report.Filter(since, station)))
        db.conn.close()
        return whole, one

    def write_rate(self, runs):
        """Records per second, one transaction each (run, reasons, identity)."""
        t = time.perf_counter()
        for run in runs:
            synthetic_runs.insert(self.conn, [run], mark=self.mark)
        return len(runs) / (time.perf_counter() - t)

    def execute(self, sql):
        cur = self.conn.cursor()
        cur.execute(sql)
        self.conn.commit()
        cur.close()

    def drop_indexes(self):
        for name in INDEXES:
            self.execute(f"DROP INDEX {name}")

    def make_indexes(self):
        for name, on in INDEXES.items():
            self.execute(f"CREATE INDEX {name} ON {on}")
        self.execute("ANALYZE")


def sqlite_sizes(conn):
    """Bytes of the tables and of the indexes (SQLite's dbstat), or None."""
    try:
        rows = conn.execute("SELECT s.name, m.type, sum(s.pgsize) FROM dbstat s JOIN sqlite_master m"
                            " ON m.name = s.name GROUP BY s.name").fetchall()
    except sqlite3.Error:
        return None
    tables = sum(n for _, kind, n in rows if kind == "table")
    indexes = sum(n for _, kind, n in rows if kind == "index")
    return {"table_bytes": tables, "index_bytes": indexes}


def postgresql_sizes(server):
    (tables, indexes), = server.admin(
        "SELECT sum(pg_table_size(c.oid)), sum(pg_indexes_size(c.oid)) FROM pg_class c"
        " WHERE c.relname IN ('krx_runs', 'krx_run_reasons', 'krx_run_identity')")
    return {"table_bytes": int(tables), "index_bytes": int(indexes)}


def measure(target, size, have, sizes_of):
    """Fills target to size runs and measures it there."""
    runs = synthetic_runs.make_runs(size - have, seed=size, hours=24 * DAYS,
                                    stations=tuple(f"line1-st{i}" for i in range(1, 11)))
    t = time.perf_counter()
    target.fill(runs)
    print(f"{target.name}: {size} runs ({time.perf_counter() - t:.0f} s to fill)", file=sys.stderr)
    target.execute("ANALYZE")
    last = max(r[0][8] for r in runs)
    since = target.report.parse_since("24h", now=dt.datetime.fromisoformat(last.replace("Z", "+00:00")))
    extra = synthetic_runs.make_runs(2 * MORE_RECORDS, seed=size + 1, hours=1)
    row = {"runs": size}
    row["report_s"], row["station_day_s"] = target.query_times("line1-st3", since)
    row["records_per_s"] = target.write_rate(extra[:MORE_RECORDS])
    row.update(sizes_of())
    target.drop_indexes()
    row["report_no_indexes_s"], row["station_day_no_indexes_s"] = target.query_times("line1-st3", since)
    row["records_per_s_no_indexes"] = target.write_rate(extra[MORE_RECORDS:])
    target.make_indexes()
    print(f"{target.name}: {json.dumps(row)}", file=sys.stderr)
    return row, size + 2 * MORE_RECORDS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("out")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    sizes = [int(s) for s in os.environ.get("KRX_REPORT_BENCH_SIZES", "10000,100000,1000000").split(",")]
    report = load_report(bin_dir)
    result = {}
    with tempfile.TemporaryDirectory() as work:
        lite = os.path.join(work, "runs.sqlite")
        make_schema(bin_dir, work, lite, {})
        target = Target(report, "sqlite", lite, lambda: sqlite3.connect(lite), "?")
        have, rows = 1, []
        for size in sizes:
            row, have = measure(target, size, have, lambda: sqlite_sizes(target.conn) or {})
            rows.append(row)
        result["sqlite"] = rows
        target.conn.close()
        why = postgres_server.cannot_run()
        if why:
            print(f"PostgreSQL: {why}", file=sys.stderr)
        else:
            server = postgres_server.PostgresServer(durable=True)
            try:
                env = {"PGPASSFILE": server.password_file}
                make_schema(bin_dir, work, server.url, env)
                os.environ["PGPASSFILE"] = server.password_file
                import psycopg2
                target = Target(report, "postgresql", server.url, lambda: psycopg2.connect(server.url), "%s")
                have, rows = 1, []
                for size in sizes:
                    row, have = measure(target, size, have, lambda: postgresql_sizes(server))
                    rows.append(row)
                result["postgresql"] = rows
                target.conn.close()
            finally:
                server.close()
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
