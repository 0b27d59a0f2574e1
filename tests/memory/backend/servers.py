"""Private database servers for the store tests: each started on a free loopback port in a temporary
directory, once per test process (pytest-xdist worker), and stopped at the end of the session."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

PG_BIN = "/usr/lib/postgresql/15/bin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} exited with status {proc.returncode} while starting")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port} within {timeout} s")


def kill_writer_after(args, wanted, env=None, after_kill=None):
    """Run a writer that prints one line per acknowledged write, SIGKILL it once it has printed `wanted`
    lines (it is then in the middle of its next write) and return every line it printed. Counting lines
    rather than sleeping keeps the kill mid-stream however loaded the machine is."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, text=True)
    seen = []
    try:
        while len(seen) < wanted:
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line.strip())
    finally:
        proc.send_signal(signal.SIGKILL)
        if after_kill is not None:
            after_kill()
        out, _ = proc.communicate()
    assert len(seen) == wanted, f"the writer stopped after {len(seen)} writes (status {proc.returncode})"
    return seen + out.split()


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class RedisServer:
    def __init__(self, appendfsync=None):
        exe = shutil.which("redis-server")
        if exe is None:
            pytest.skip("redis-server is not installed (Debian package redis-server)")
        self.dir = tempfile.mkdtemp(prefix="quarlo-redis-")
        self.port = free_port()
        args = [exe, "--port", str(self.port), "--bind", "127.0.0.1", "--dir", self.dir, "--save", "",
                "--daemonize", "no", "--logfile", os.path.join(self.dir, "redis.log")]
        args += ["--appendonly", "yes", "--appendfsync", appendfsync] if appendfsync else ["--appendonly", "no"]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.proc, "redis-server")
        self.url = f"redis://127.0.0.1:{self.port}/0"

    def stop(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def redis_server():
    server = RedisServer()
    yield server
    server.stop()


# A stand-in for pgvector, which is not packaged here: a text-backed `vector` type that takes a
# dimension, and the `<=>` cosine-distance operator, installed as an extension named "vector" into a
# private copy of the server's share directory (the server finds it relative to its own binary).
STANDIN_CONTROL = """\
comment = 'test stand-in for pgvector: text-backed vector type and <=> cosine distance'
default_version = '0.0.1'
relocatable = false
schema = public
superuser = true
"""

STANDIN_SQL = """\
CREATE TYPE vector;
CREATE FUNCTION vector_in(cstring, oid, integer) RETURNS vector AS 'textin' LANGUAGE internal IMMUTABLE STRICT;
CREATE FUNCTION vector_out(vector) RETURNS cstring AS 'textout' LANGUAGE internal IMMUTABLE STRICT;
CREATE FUNCTION vector_typmod_in(cstring[]) RETURNS integer AS 'varchartypmodin' LANGUAGE internal IMMUTABLE STRICT;
CREATE FUNCTION vector_typmod_out(integer) RETURNS cstring AS 'varchartypmodout' LANGUAGE internal IMMUTABLE STRICT;
CREATE TYPE vector (INPUT = vector_in, OUTPUT = vector_out, TYPMOD_IN = vector_typmod_in, TYPMOD_OUT = vector_typmod_out,
                    INTERNALLENGTH = VARIABLE, STORAGE = extended);
CREATE CAST (vector AS text) WITHOUT FUNCTION;
CREATE FUNCTION vector_cosine_distance(a vector, b vector) RETURNS float8 LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT 1 - SUM(x * y) / NULLIF(sqrt(SUM(x * x)) * sqrt(SUM(y * y)), 0)
  FROM unnest(translate(a::text, '[]', '{}')::float8[], translate(b::text, '[]', '{}')::float8[]) AS t(x, y)
$$;
CREATE OPERATOR <=> (LEFTARG = vector, RIGHTARG = vector, FUNCTION = vector_cosine_distance);
"""


def _private_install(base):
    """A copy of the server binary whose share directory also holds the stand-in extension."""
    bindir = os.path.join(base, "lib", "postgresql", "15", "bin")
    os.makedirs(bindir)
    shutil.copy2(os.path.join(PG_BIN, "postgres"), os.path.join(bindir, "postgres"))
    os.symlink("/usr/lib/postgresql/15/lib", os.path.join(base, "lib", "postgresql", "15", "lib"))
    share = os.path.join(base, "share", "postgresql", "15")
    os.makedirs(os.path.join(share, "extension"))
    real_share = "/usr/share/postgresql/15"
    for name in os.listdir(real_share):
        if name != "extension":
            os.symlink(os.path.join(real_share, name), os.path.join(share, name))
    for name in os.listdir(os.path.join(real_share, "extension")):
        os.symlink(os.path.join(real_share, "extension", name), os.path.join(share, "extension", name))
    with open(os.path.join(share, "extension", "vector.control"), "w") as fh:
        fh.write(STANDIN_CONTROL)
    with open(os.path.join(share, "extension", "vector--0.0.1.sql"), "w") as fh:
        fh.write(STANDIN_SQL)
    return os.path.join(bindir, "postgres")


def _chown_tree(path, uid, gid):
    os.chown(path, uid, gid)
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, gid)


class PostgresServer:
    """A private PostgreSQL 15 cluster run as the `postgres` user (initdb refuses root)."""

    def __init__(self, fsync=False):
        import pwd

        if not os.path.exists(os.path.join(PG_BIN, "initdb")) or shutil.which("psql") is None:
            pytest.skip("PostgreSQL 15 server binaries are not installed (Debian packages postgresql, postgresql-client)")
        user = None
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("postgres")
            except KeyError:
                pytest.skip("running as root without a `postgres` system user to run initdb and the server as")
        as_user = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        if os.geteuid() == 0 and shutil.which("runuser") is None:
            pytest.skip("running as root without runuser: cannot start PostgreSQL as an unprivileged user")
        self.base = tempfile.mkdtemp(prefix="quarlo-pg-")
        os.chmod(self.base, 0o755)
        self.postgres = _private_install(self.base)
        self.data = os.path.join(self.base, "data")
        if os.geteuid() == 0:
            _chown_tree(self.base, user.pw_uid, user.pw_gid)
        self.as_user = as_user
        subprocess.run(as_user + [os.path.join(PG_BIN, "initdb"), "-D", self.data, "-A", "trust", "-U", "postgres",
                                  "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = free_port()
        self.fsync = fsync
        self.start()
        self.psql("CREATE DATABASE quarlo")
        self.psql("CREATE ROLE limited LOGIN")
        self.psql("CREATE DATABASE quarlo_noext OWNER limited")

    def start(self):
        settings = ["-c", "listen_addresses=127.0.0.1", "-c", f"unix_socket_directories={self.base}"]
        if not self.fsync:
            settings += ["-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"]
        self.proc = subprocess.Popen(self.as_user + [self.postgres, "-D", self.data, "-p", str(self.port)] + settings,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.proc, "postgres")
        for _ in range(100):
            if subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", "postgres",
                               "-c", "SELECT 1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("postgres did not accept connections")

    def postmaster_pid(self):
        with open(os.path.join(self.data, "postmaster.pid")) as fh:
            return int(fh.readline())

    def kill(self):
        """Ends the server at once (SIGKILL to the postmaster and its backends), as a crash of the host
        would. Backends left running after their postmaster hold the shared memory, and a new postmaster
        refuses to start until they notice and exit."""
        import signal

        pid = self.postmaster_pid()
        children = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as fh:
                        if int(fh.read().rsplit(")", 1)[1].split()[1]) == pid:
                            children.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        for victim in [pid] + children:
            try:
                os.kill(victim, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()

    def psql(self, sql, db="postgres"):
        out = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", db, "-At",
                              "-v", "ON_ERROR_STOP=1", "-c", sql], check=True, capture_output=True, text=True)
        return out.stdout

    def dsn(self, schema, db="quarlo", user="postgres"):
        return (f"postgresql://{user}@127.0.0.1:{self.port}/{db}"
                f"?options=-csearch_path%3D{schema}%2Cpublic")

    def new_schema(self, db="quarlo", owner="postgres"):
        import uuid

        schema = "s" + uuid.uuid4().hex[:12]
        self.psql(f"CREATE SCHEMA {schema} AUTHORIZATION {owner}", db=db)
        return schema

    def stop(self):
        import signal

        try:
            os.kill(self.postmaster_pid(), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.base, ignore_errors=True)


@pytest.fixture(scope="session")
def postgres_server():
    server = PostgresServer()
    yield server
    server.stop()
