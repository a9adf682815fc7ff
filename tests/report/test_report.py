"""krx-report against real databases of runs: an SQLite file and a PostgreSQL server
of the test's own, each with the schema contrast-adjust made (one real run against
the virtual phone) and a made-up shift of a line (tests/support/synthetic_runs.py).
The page's numbers are checked against the database, its filters, its escaping and
its redaction, and it is rendered in Debian's chromium, whose screenshot must show
the plots' colours.
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.environ.get("KRX_REPORT", os.path.join(HERE, "..", "..", "report", "krx-report"))
CONTRAST_ADJUST = os.environ.get("KRX_CONTRAST_ADJUST")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import synthetic_runs  # noqa: E402
import postgres_server  # noqa: E402

RUNS = 600
PASS_GREEN = (0x1B, 0x9E, 0x3A)
FAIL_RED = (0xD6, 0x27, 0x28)
CONTRAST_BLUE = (0x1F, 0x6F, 0xB4)


def adjust_once(folder, db, env=None):
    """One real run against the virtual phone, its record in db: the program makes
    the schema."""
    if not CONTRAST_ADJUST:
        pytest.skip("KRX_CONTRAST_ADJUST names no contrast-adjust")
    environment = dict(os.environ, KRX_COM1="sim:", **(env or {}))
    done = subprocess.run([CONTRAST_ADJUST, "--batch", "--port", "1", "--contrast", "300", "--db", db,
                           "--ini", os.path.join(folder, "none.ini")], cwd=folder, env=environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "result: success"


def report(db, out, *args, env=None, ok=True):
    done = subprocess.run([sys.executable, REPORT, db, "-o", out, *args], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, **(env or {})))
    if ok:
        assert done.returncode == 0, done.stderr
        with open(out, encoding="utf-8") as f:
            return f.read()
    return done


def tiles(page):
    return dict(re.findall(r'id="tile-([a-z-]+)">[a-z-]+<b>([^<]*)</b>', page))


def table_rows(page, table):
    body = page[page.index(f'<table id="{table}">'):]
    body = body[:body.index("</table>")]
    return re.findall(r"<tr><td>.*?</tr>", body)


@pytest.fixture(scope="module")
def sqlite_db(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("sqlite"))
    db = os.path.join(folder, "runs.sqlite")
    adjust_once(folder, db)
    conn = sqlite3.connect(db)
    synthetic_runs.insert(conn, synthetic_runs.make_runs(RUNS))
    conn.close()
    return db


@pytest.fixture(scope="module")
def postgres():
    why = postgres_server.cannot_run()
    if why:
        pytest.skip(why)
    server = postgres_server.PostgresServer()
    try:
        yield server
    finally:
        server.close()


def count(db, where="", params=()):
    conn = sqlite3.connect(db)
    n = conn.execute(f"SELECT count(*) FROM krx_runs {where}", params).fetchone()[0]
    conn.close()
    return n


def test_the_page_holds_the_databases_numbers(sqlite_db, tmp_path):
    page = report(sqlite_db, str(tmp_path / "page.html"))
    t = tiles(page)
    passed = count(sqlite_db, "WHERE outcome = 'pass'")
    failed = count(sqlite_db, "WHERE outcome = 'fail'")
    assert t["runs"] == str(RUNS + 1)
    assert t["pass"] == str(passed) and t["fail"] == str(failed)
    assert t["yield"] == f"{passed / (passed + failed):.1%}"
    assert page.count("<svg") == 4 and "<?xml" not in page
    assert "Yield per station" in page and "Failure reasons (Pareto)" in page
    # The slowest of the phones that answered, slowest first.
    conn = sqlite3.connect(sqlite_db)
    slowest = conn.execute("SELECT run_id FROM krx_runs WHERE outcome <> 'no-phone'"
                           " ORDER BY duration_ms DESC LIMIT 10").fetchall()
    last = conn.execute("SELECT run_id FROM krx_runs WHERE outcome IN ('fail', 'no-phone', 'line-gone')"
                        " ORDER BY started_at DESC LIMIT 20").fetchall()
    conn.close()
    rows = table_rows(page, "slowest")
    assert [re.search(r"<code>([0-9a-f-]{36})</code>", r).group(1) for r in rows] == [r[0] for r in slowest]
    # The last failures with their phone's identity (selector 7) and reasons.
    rows = table_rows(page, "failures")
    assert [re.findall(r"<code>([0-9a-f-]{36})</code>", r)[0] for r in rows] == [r[0] for r in last]
    assert any(re.search(r"<code>7: [0-9A-F]{8}</code>", r) for r in rows)
    assert any("Can&#x27;t write contrast to EEFULL" in r for r in rows)


def test_since_and_station_choose_the_runs(sqlite_db, tmp_path):
    out = str(tmp_path / "page.html")
    cases = [
        (["--station", "line1-st2"], "WHERE station = ?", ("line1-st2",)),
        (["--since", "2025-03-05T12:00"], "WHERE started_at >= ?", ("2025-03-05T12:00:00.000Z",)),
        (["--since", "2025-03-05T13:00+01:00", "--station", "line1-st1"],
         "WHERE started_at >= ? AND station = ?", ("2025-03-05T12:00:00.000Z", "line1-st1")),
        # 30 days before now: the one real run (the made-up ones are of 2025).
        (["--since", "30d"], "WHERE started_at >= ?", (None,)),
        (["--station", "no such station"], "WHERE station = ?", ("no such station",)),
    ]
    for args, where, params in cases:
        page = report(sqlite_db, out, *args)
        expected = 1 if params == (None,) else count(sqlite_db, where, params)
        assert tiles(page)["runs"] == str(expected), args
        assert expected == 0 or page.count("<svg") == 4
    assert "no runs" in report(sqlite_db, out, "--station", "no such station")
    bad = report(sqlite_db, out, "--since", "yesterday", ok=False)
    assert bad.returncode == 2 and "'yesterday' is no time" in bad.stderr


def test_what_the_database_holds_is_shown_as_text(tmp_path):
    db = str(tmp_path / "odd.sqlite")
    adjust_once(str(tmp_path), db)
    conn = sqlite3.connect(db)
    runs = synthetic_runs.make_runs(3, seed=7)
    odd = []
    for run, _, identity in runs:
        run = list(run)
        run[1] = "<script>alert(1)</script>"
        run[16], run[17] = "fail", 0
        odd.append((tuple(run), ["<b>bold</b> & more"], identity))
    synthetic_runs.insert(conn, odd)
    conn.close()
    page = report(db, str(tmp_path / "page.html"))
    assert "<script>alert" not in page and "&lt;script&gt;alert(1)&lt;/script&gt;" in page
    assert "<b>bold</b>" not in page and "&lt;b&gt;bold&lt;/b&gt; &amp; more" in page


def test_a_file_that_is_no_database_of_runs_is_said(tmp_path):
    not_db = tmp_path / "notes.sqlite"
    sqlite3.connect(str(not_db)).execute("CREATE TABLE t (x)").connection.close()
    done = report(str(not_db), str(tmp_path / "page.html"), ok=False)
    assert done.returncode != 0 and "holds no runs of contrast-adjust" in done.stderr
    done = report(str(tmp_path / "missing.sqlite"), str(tmp_path / "page.html"), ok=False)
    assert done.returncode != 0 and "no such database file" in done.stderr
    assert not (tmp_path / "missing.sqlite").exists()  # read only: nothing made


def chromium():
    return shutil.which(os.environ.get("KRX_CHROMIUM", "chromium"))


def screenshot(page_file, png, folder):
    """The page as Debian's chromium shows it, headless."""
    args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={folder}/chromium-profile", "--hide-scrollbars", "--window-size=1460,1300",
            f"--screenshot={png}", f"file://{page_file}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # chromium refuses root otherwise
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and os.path.exists(png), done.stderr


def pixels_of(png, colour, tolerance=6):
    from PIL import Image
    image = Image.open(png).convert("RGB")
    return sum(n for n, rgb in image.getcolors(maxcolors=1 << 24)
               if all(abs(a - b) <= tolerance for a, b in zip(rgb, colour)))


def test_the_page_renders_in_chromium_with_its_plots(sqlite_db, tmp_path):
    if chromium() is None:
        pytest.skip("Debian's chromium is not installed")
    page_file = str(tmp_path / "page.html")
    report(sqlite_db, page_file)
    png = str(tmp_path / "page.png")
    screenshot(page_file, png, str(tmp_path))
    # The bars of the passes and of the failures, the contrast's histogram.
    assert pixels_of(png, PASS_GREEN) > 20000
    assert pixels_of(png, FAIL_RED) > 5000
    assert pixels_of(png, CONTRAST_BLUE) > 2000
    # A page of no runs draws no bars: the check can fail.
    report(sqlite_db, page_file, "--station", "no such station")
    screenshot(page_file, png, str(tmp_path))
    assert pixels_of(png, PASS_GREEN) < 500


def test_postgresql_gives_the_same_page(postgres, tmp_path):
    env = {"PGPASSFILE": postgres.password_file}
    adjust_once(str(tmp_path), postgres.url, env)
    import psycopg2
    conn = psycopg2.connect(postgres.url, passfile=postgres.password_file)
    synthetic_runs.insert(conn, synthetic_runs.make_runs(RUNS), mark="%s")
    conn.close()
    page = report(postgres.url, str(tmp_path / "pg.html"), env=env)
    (passed,), = postgres.admin("SELECT count(*) FROM krx_runs WHERE outcome = 'pass'")
    (failed,), = postgres.admin("SELECT count(*) FROM krx_runs WHERE outcome = 'fail'")
    t = tiles(page)
    assert t["runs"] == str(RUNS + 1) and t["pass"] == str(passed)
    assert t["yield"] == f"{passed / (passed + failed):.1%}"
    assert page.count("<svg") == 4
    # The same made-up shift in SQLite gives the same numbers, and the same filters.
    lite = str(tmp_path / "same.sqlite")
    adjust_once(str(tmp_path), lite)
    c = sqlite3.connect(lite)
    synthetic_runs.insert(c, synthetic_runs.make_runs(RUNS))
    c.close()
    for args in ([], ["--station", "line1-st3"], ["--since", "2025-03-05T15:30"]):
        a = tiles(report(postgres.url, str(tmp_path / "pg.html"), *args, env=env))
        b = tiles(report(lite, str(tmp_path / "lite.html"), *args))
        assert a == b, args
    rows = table_rows(report(postgres.url, str(tmp_path / "pg.html"), env=env), "failures")
    assert len(rows) == 20 and any(re.search(r"<code>7: [0-9A-F]{8}</code>", r) for r in rows)


def test_a_password_is_never_shown(postgres, tmp_path):
    url = f"postgresql://krx:{postgres_server.PASSWORD}@127.0.0.1:{postgres.port}/krx"
    adjust_once(str(tmp_path), postgres.url, {"PGPASSFILE": postgres.password_file})
    page = report(url, str(tmp_path / "page.html"))
    assert postgres_server.PASSWORD not in page
    assert f"postgresql://krx:***@127.0.0.1:{postgres.port}/krx" in page
    wrong = f"postgresql://krx:not-{postgres_server.PASSWORD}@127.0.0.1:{postgres.port}/krx"
    done = report(wrong, str(tmp_path / "page.html"), ok=False, env={"PGPASSFILE": "/nonexistent"})
    assert done.returncode != 0
    assert postgres_server.PASSWORD not in done.stderr and "krx:***@" in done.stderr
