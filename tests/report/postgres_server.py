"""A real PostgreSQL server of the test's own (Debian's postgresql), as
tests/support/postgres_server.h makes one for the C++ suites: a cluster made by
initdb in a scratch folder, served by postgres on a free port of 127.0.0.1 and on a
socket in a short folder of its own, stopped by its pid. initdb refuses root: a root
process runs the server's programs as the user nobody.

The cluster has a superuser krx_admin (trusted on the socket) and a login krx with
PASSWORD and a database krx, reached over TCP with the password only.
"""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PASSWORD = "krx-test-pw"


def bin_dir():
    """The newest of Debian's server folders, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else None


def cannot_run():
    """Why this machine cannot run a server of the test's; None when it can."""
    if bin_dir() is None:
        return "PostgreSQL's server programs are not installed (Debian's postgresql)"
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            return "running as root without a user 'nobody' to run PostgreSQL as (initdb refuses root)"
    return None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PostgresServer:
    """folder: None, or a folder the user nobody can reach (pytest's own are not).
    A test's server does not wait for the disk (fsync off); a durable one does."""

    def __init__(self, folder=None, durable=False):
        self.durable = durable
        self.dir = folder or tempfile.mkdtemp(prefix="krx-pg-cluster-")
        self.own_dir = folder is None
        self.bin = bin_dir()
        self.sockets = tempfile.mkdtemp(prefix="krx-pg-")
        self.proc = None
        self.as_nobody = os.geteuid() == 0
        if self.as_nobody:
            nobody = pwd.getpwnam("nobody")
            self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
            for p in (self.dir, self.sockets):
                os.chown(p, self.uid, self.gid)
        self._run([f"{self.bin}/initdb", "-D", f"{self.dir}/data", "-U", "krx_admin", "--auth-local=trust",
                   "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"])
        self.port = _free_port()
        self.start()
        self.admin(f"CREATE ROLE krx LOGIN PASSWORD '{PASSWORD}'", "postgres")
        self.admin("CREATE DATABASE krx OWNER krx", "postgres")
        self.password_file = os.path.join(self.dir, "pgpass")
        with open(self.password_file, "w") as f:
            f.write(f"127.0.0.1:{self.port}:krx:krx:{PASSWORD}\n")
        os.chmod(self.password_file, 0o600)

    def _as_owner(self):
        if self.as_nobody:
            os.setgroups([])
            os.setgid(self.gid)
            os.setuid(self.uid)

    def _run(self, argv):
        with open(os.path.join(self.dir, "initdb.log"), "ab") as log:
            subprocess.run(argv, check=True, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                           preexec_fn=self._as_owner)

    @property
    def url(self):
        return f"postgresql://krx@127.0.0.1:{self.port}/krx"

    def admin_dsn(self, db="krx"):
        return f"host={self.sockets} port={self.port} user=krx_admin dbname={db} connect_timeout=3"

    def start(self):
        log = open(os.path.join(self.dir, "server.log"), "ab")
        self.proc = subprocess.Popen(
            [f"{self.bin}/postgres", "-D", f"{self.dir}/data", "-p", str(self.port), "-k", self.sockets,
             "-c", "listen_addresses=127.0.0.1", "-c", f"fsync={'on' if self.durable else 'off'}"],
            stdout=log, stderr=log, stdin=subprocess.DEVNULL, preexec_fn=self._as_owner)
        deadline = time.monotonic() + 20
        import psycopg2
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("postgres ended at its start: " + open(os.path.join(self.dir, "server.log")).read())
            try:
                psycopg2.connect(self.admin_dsn("postgres")).close()
                return
            except psycopg2.OperationalError:
                time.sleep(0.05)
        raise RuntimeError("postgres did not answer within 20 s")

    def admin(self, sql, db="krx", params=()):
        import psycopg2
        conn = psycopg2.connect(self.admin_dsn(db))
        conn.autocommit = True
        with conn.cursor() as cur:
            cur.execute(sql, params)
            rows = cur.fetchall() if cur.description else []
        conn.close()
        return rows

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)  # fast shutdown, by its pid
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.sockets, ignore_errors=True)
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
