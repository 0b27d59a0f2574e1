"""Ends the interpreter while daemon threads are inside the package, many times, and counts how the
children ended.

Each child starts 1 to 16 daemon threads, each with its own event loop (or a blocking loop), that keep
using one part of the package: knowledge search, the SQLite and in-memory memory stores (searches, or
writes that keep the package's workers busy), both MCP clients over stdio (against a small line server
in Python), HTTP requests to a loopback server, workflow runs, a user's provider steps, or a mix; in
"save-at-exit" the child also saves a record from an atexit handler registered before the package was
imported (so it runs after the package's own) and reads it back; and plain calls whose frames hold
references while the user's code runs (a provider registry reading 200 priority properties, records
dropped or their fields replaced while their values' finalisers are Python code, the structured logger
writing a value through its __str__). The main thread then ends the
interpreter: it returns, raises, calls sys.exit, or is interrupted (SIGINT). A child that exits with the
status its ending gives (and prints what its shape must print) is "ok"; one killed by a signal or that
prints a fatal error is a "crash"; one still running after its time limit is a "hang"; one whose
interrupt never came is "unsignalled" (a child sets its own SIGINT handler before it interrupts itself,
since it inherits an ignored SIGINT from a run started in the background or under nohup).

    python3 bench/bridge_exit_stress.py [RUNS] [--jobs N] [--shape NAME] [--threads N] [--seed S]
                                        [--inherit-sigint default|ignored]

The peer is the interpreter itself: the same shapes with the package's calls replaced by plain Python
never crash, so every crash counted here is the package's.

With --times, the children instead time their exit (RUNS children a side, shape and thread count, the
sides alternating): 8 and 16 daemon threads in the plain calls (provider-priorities, record-drops,
logger-values), the main thread returning. The figures, in ms, median and worst: the package's atexit
function (from an atexit function registered after the import, which runs just before it, to one
registered before, which runs just after), and the whole exit (from the main thread's return to the
child's end, as its parent sees it). The peer is each shape in pure Python, the same threads calling
a class of its own of the same work (a registry reading each provider's priority property and
sorting them, slotted records of the memory record's 35 fields, the 8 given set and the rest left empty,
whose fields hold the same finalised values, the standard library's logging writing the same value
through its __str__). The whole exit includes the interpreter's last collections (four full ones),
over what the threads still hold (record-drops: thousands of records a thread, which each collection
walks; a record of 35 fields spans five times the memory of one of 8, and a walk over it takes about
three times as long, whichever side made it). Goal: the package's exit within 1.2 times the peer's, or
100 ms.

    python3 bench/bridge_exit_stress.py RUNS --times [--shape NAME] [--threads N]
"""
from __future__ import annotations

import argparse
import collections
import concurrent.futures
import dataclasses
import os
import random
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

MCP_SERVER = r"""
import json, sys
for line in sys.stdin:
    m = json.loads(line)
    if "id" not in m:
        continue
    method = m.get("method")
    if method == "initialize":
        r = {"protocolVersion": m["params"].get("protocolVersion", "2025-06-18"), "capabilities": {"tools": {}},
             "serverInfo": {"name": "t", "version": "1"}}
    elif method == "tools/list":
        r = {"tools": [{"name": "echo", "description": "e", "inputSchema": {"type": "object"}}]}
    elif method == "tools/call":
        r = {"content": [{"type": "text", "text": "ok"}]}
    else:
        r = {}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": m["id"], "result": r}) + "\n")
    sys.stdout.flush()
"""

PRELUDE = r"""
import asyncio, os, random, signal, sys, threading, time
SHAPE, THREADS, ENDING, WORK = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
started = threading.Semaphore(0)

def in_loop(make):
    def run():
        async def go():
            step = await make()
            started.release()
            while True:
                await step()
        asyncio.run(go())
    return run
"""


@dataclasses.dataclass(frozen=True)
class Shape:
    """One row: `code` defines `target`, what each daemon thread runs (or appends to `targets`, in the
    mix); `prints` is a line the child must print for an "ok"."""

    code: str
    prints: str = ""


# Daemon threads that write records to SQLite stores of their own, as fast as the workers take them.
WRITES = r"""
import datetime, itertools
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
def note(i):
    now = datetime.datetime.now()
    return MemoryRecord(id="r%s" % i, content="note %s" % i, memory_type=MemoryType.FACT, tenant="t", version=1,
                        metadata={}, created_at=now, updated_at=now)
async def make():
    store = SQLiteBackend(os.path.join(WORK, "w%d-%d.db" % (os.getpid(), threading.get_ident())))
    n = itertools.count()
    return lambda: store.put(note(next(n)))
target = in_loop(make)
"""

SHAPES = {
    "knowledge": Shape(r"""
from quarlo.runtime.knowledge import InMemoryVectorStore
async def make():
    vs = InMemoryVectorStore(); r = random.Random(1)
    for i in range(2000):
        await vs.store("k%d" % i, [r.random() for _ in range(32)], {})
    return lambda: vs.search([r.random() for _ in range(32)], 5)
target = in_loop(make)
"""),
    "sqlite": Shape(r"""
import datetime
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
def note(i, r):
    now = datetime.datetime.now()
    return MemoryRecord(id="r%d" % i, content="note %d about things" % i, memory_type=MemoryType.FACT, tenant="t",
                        version=1, metadata={}, created_at=now, updated_at=now, embedding=[r.random() for _ in range(8)])
async def make():
    store = SQLiteBackend(os.path.join(WORK, "m%d-%d.db" % (os.getpid(), threading.get_ident())))
    r = random.Random(1)
    for i in range(200):
        await store.put(note(i, r))
    return lambda: store.search([r.random() for _ in range(8)], tenant="t", limit=5)
target = in_loop(make)
"""),
    "memory": Shape(r"""
import datetime
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
async def make():
    store = InMemoryBackend()
    now = datetime.datetime.now()
    for i in range(200):
        await store.put(MemoryRecord(id="r%d" % i, content="note %d" % i, memory_type=MemoryType.FACT, tenant="t",
                                     version=1, metadata={}, created_at=now, updated_at=now))
    return lambda: store.query(tenant="t", limit=5)
target = in_loop(make)
"""),
    "mcp": Shape(r"""
from quarlo.tools.mcp import MCPSession, StdioTransport
async def make():
    s = MCPSession(StdioTransport([sys.executable, "-c", SERVER]))
    await s.initialize()
    return s.ping
target = in_loop(make)
"""),
    "mcp-legacy": Shape(r"""
from quarlo.mcp import MCPClient, StdioTransport
async def make():
    c = MCPClient(StdioTransport(sys.executable, ["-c", SERVER]))
    await c.start()
    await c.initialize()
    return c.list_tools
target = in_loop(make)
"""),
    "http": Shape(r"""
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from quarlo.core.types import Message
from quarlo.providers import OpenAICompatibleProvider
class Answer(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        body = b'{"choices": [{"message": {"content": "hi"}}], "usage": {}}'
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
server = ThreadingHTTPServer(("127.0.0.1", 0), Answer); server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
async def make():
    p = OpenAICompatibleProvider("sk-test", model="m", base_url="http://127.0.0.1:%d/v1" % server.server_port)
    return lambda: p.chat([Message(role="user", content="hi")])
target = in_loop(make)
"""),
    "provider-steps": Shape(r"""
from quarlo.core.types import Message
from quarlo.providers import OpenAICompatibleProvider
class Stepped(OpenAICompatibleProvider):
    def _request(self, path, payload):
        time.sleep(0.0005)
        return {"choices": [{"message": {"content": "late"}}]}
async def make():
    p = Stepped("sk-test", model="m", base_url="http://127.0.0.1:9/v1")
    return lambda: p.chat([Message(role="user", content="hi")])
target = in_loop(make)
"""),
    "workflow": Shape(r"""
from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition, WorkflowRequest
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.runtime import WorkflowRuntime
class Step:
    node_type = "step"
    async def validate(self, node):
        return True
    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"v": node.name})
async def make():
    engine = WorkflowEngine()
    engine.register_executor(Step())
    rt = WorkflowRuntime(engine=engine)
    nodes = [NodeDefinition(n, "step", {}) for n in "abc"]
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", nodes, [EdgeDefinition("a", "b"), EdgeDefinition("b", "c")]))
    return lambda: rt.execute(WorkflowRequest("wf"))
target = in_loop(make)
"""),
    # Writes keep the workers' queue full while the package's atexit handler joins them.
    "sqlite-writes": Shape(WRITES),
    # A user's handler that saves at exit, registered before the package's own: it runs after that
    # one has joined the workers, while the daemon threads go on writing.
    "save-at-exit": Shape(r"""
import atexit
def save():
    async def go():
        store = SQLiteBackend(os.path.join(WORK, "exit-%d.db" % os.getpid()))
        record = note("at-exit")
        await store.put(record)
        got = await store.get(record.id, tenant="t")
        print("saved at exit:", got.content, flush=True)
    asyncio.run(go())
atexit.register(save)
""" + WRITES, prints="saved at exit: note at-exit"),
    # Plain (not asynchronous) calls whose frames hold references while the user's Python code runs:
    # a bound method reading a property of each of 200 providers, records dropped and fields replaced
    # whose values' finalisers are Python code, and the structured logger writing a value through its
    # __str__. None of them passes through a coroutine step first.
    "provider-priorities": Shape(r"""
from quarlo.tools.providers import ToolProvider, ToolProviderRegistry
class Provider(ToolProvider):
    def __init__(self, i): self._i = i
    @property
    def name(self): return "p%d" % self._i
    @property
    def priority(self): return [self._i]  # a new list at each read
    async def has_tool(self, name): return False
    async def describe(self, name): raise KeyError(name)
    async def list_tools(self): return []
    async def execute(self, call, context): return None
    async def health_check(self): return True
registry = ToolProviderRegistry()
for i in range(200):
    registry.register(Provider(i))
def target():
    started.release()
    while True:
        try:
            registry.list_by_priority()
        except TypeError:
            pass
"""),
    "record-drops": Shape(r"""
import datetime
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
NOW = datetime.datetime.now()
class Finalised:
    def __del__(self):
        time.sleep(0)
def made():
    return MemoryRecord(id="r", content="c", memory_type=MemoryType.FACT, tenant="t", version=1, created_at=NOW,
                        updated_at=NOW, metadata={"o": Finalised()})
batches = [[made() for _ in range(5000)] for _ in range(THREADS)]
def target():
    records = batches.pop()
    started.release()
    while True:
        while records:
            records.pop()
        if random.random() < 0.5:  # the field's setter drops the value it replaces
            records = [made()]
        else:
            record = made()
            while True:
                record.metadata = {"o": Finalised()}
"""),
    "logger-values": Shape(r"""
from quarlo.logging import Logger, LoggingConfig, setup_logging
setup_logging(LoggingConfig(output="file", file_path=os.devnull))
class Shown:
    def __str__(self):
        time.sleep(0)
        return "shown"
    __repr__ = __str__
log = Logger("exit-stress")
def target():
    started.release()
    value = Shown()
    while True:
        log.info("event", value=value)
"""),
}
# The plain calls' pure-Python peers, for --times: the same threads, the package's classes replaced by
# classes of their own doing the same work.
PEERS = {
    "provider-priorities": r"""
class Provider:
    def __init__(self, i): self._i = i
    @property
    def name(self): return "p%d" % self._i
    @property
    def priority(self): return [self._i]  # a new list at each read
class Registry:
    def __init__(self): self._providers = {}
    def register(self, provider): self._providers[provider.name] = provider
    def list_by_priority(self):
        items = [(p.priority, p) for p in list(self._providers.values())]
        items.sort(key=lambda item: item[0])
        return [p for _, p in items]
registry = Registry()
for i in range(200):
    registry.register(Provider(i))
def target():
    started.release()
    while True:
        registry.list_by_priority()
""",
    "record-drops": r"""
import datetime
NOW = datetime.datetime.now()
class Finalised:
    def __del__(self):
        time.sleep(0)
class Record:
    # The memory record's 35 fields; those not given are left empty, as the package's record leaves
    # its defaults unmade.
    __slots__ = ("id", "content", "memory_type", "tenant", "version", "metadata", "created_at", "updated_at", "category",
                 "tags", "user_id", "session_id", "source_id", "source_type", "source_reliability", "is_confirmed",
                 "is_disputed", "related_to", "derived_from", "contradicts", "supports", "importance_score",
                 "confidence_score", "quality_score", "embedding", "ttl", "lifecycle", "previous_version", "accessed_at",
                 "expires_at", "archived_at", "deleted_at", "needs_review", "is_archived", "is_deleted")
    def __init__(self, **fields):
        for k, v in fields.items():
            setattr(self, k, v)
def made():
    return Record(id="r", content="c", memory_type="fact", tenant="t", version=1, created_at=NOW, updated_at=NOW,
                  metadata={"o": Finalised()})
batches = [[made() for _ in range(5000)] for _ in range(THREADS)]
def target():
    records = batches.pop()
    started.release()
    while True:
        while records:
            records.pop()
        if random.random() < 0.5:
            records = [made()]
        else:
            record = made()
            while True:
                record.metadata = {"o": Finalised()}
""",
    "logger-values": r"""
import logging
class Shown:
    def __str__(self):
        time.sleep(0)
        return "shown"
    __repr__ = __str__
log = logging.getLogger("exit-stress")
log.addHandler(logging.FileHandler(os.devnull))
log.setLevel(logging.INFO)
log.propagate = False
def target():
    started.release()
    value = Shown()
    while True:
        log.info("event value=%s", value)
""",
}

# For --times: marks on the monotonic clock (one for every process) as the main thread returns, and as the
# atexit functions registered after and before the body's imports run (just before and just after the
# package's own). They are written out only by the last, into a mapped file (WORK names it): a write to
# a file or pipe lets the GIL go, and the main thread would wait among the busy threads to take it back.
TIMED_BEFORE = r"""
import atexit, mmap
marks = {}
with open(WORK, "r+b") as f:
    mapped = mmap.mmap(f.fileno(), 256)
def after():
    marks["after"] = time.monotonic()
    text = " ".join("%s %r" % m for m in marks.items()).encode()
    mapped[:len(text)] = text
atexit.register(after)
"""
TIMED_AFTER = r"""
atexit.register(lambda: marks.__setitem__("before", time.monotonic()))
targets = [target]
def main():
    for i in range(THREADS):
        threading.Thread(target=target, daemon=True).start()
    for _ in range(THREADS):
        if not started.acquire(timeout=30):
            print("threads did not start", file=sys.stderr); os._exit(97)
    time.sleep(0.2)
    marks["end"] = time.monotonic()
main()
"""


def time_one(shape: str, side: str, threads: int, python: str, timeout: float):
    """The package's atexit function's time and the whole exit's, in seconds, of one child."""
    body = SHAPES[shape].code if side == "quarlo" else PEERS[shape]
    source = PRELUDE + TIMED_BEFORE + body + TIMED_AFTER
    with tempfile.NamedTemporaryFile() as marked:
        marked.write(b" " * 256)
        marked.flush()
        proc = subprocess.Popen([python, "-c", source, shape, str(threads), "return", marked.name],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            raise SystemExit(f"{side} {shape} x{threads}: the exit hung")
        ended = time.monotonic()
        marked.seek(0)
        words = marked.read().decode().split()
    marks = dict(zip(words[::2], words[1::2]))
    if proc.returncode != 0 or set(marks) != {"end", "before", "after"}:
        raise SystemExit(f"{side} {shape} x{threads}: rc={proc.returncode} {out[-300:]!r} {err[-1000:]}")
    return float(marks["after"]) - float(marks["before"]), ended - float(marks["end"])


def times(runs: int, shapes, thread_counts, python: str, timeout: float) -> int:
    print(f"the exit's time in ms, median / worst of {runs} children: the package's atexit function, and the whole "
          f"exit (load {os.getloadavg()[0]:.0f})")
    for shape in shapes:
        for threads in thread_counts:
            got = {"quarlo": [], "python": []}
            for i in range(runs):
                for side in (("quarlo", "python") if i % 2 == 0 else ("python", "quarlo")):
                    got[side].append(time_one(shape, side, threads, python, timeout))
            cells = []
            for side in ("python", "quarlo"):
                at_exit = sorted(a for a, _ in got[side])
                whole = sorted(w for _, w in got[side])
                cells.append(f"{side} atexit {at_exit[len(at_exit) // 2] * 1e3:6.1f} / {at_exit[-1] * 1e3:6.1f}, "
                             f"exit {whole[len(whole) // 2] * 1e3:6.1f} / {whole[-1] * 1e3:6.1f}")
            print(f"  {shape:20} {threads:>2} threads: " + "   ".join(cells), flush=True)
    print(f"  (load {os.getloadavg()[0]:.0f})")
    return 0


ENDING = r"""
def main():
    for i in range(THREADS):
        threading.Thread(target=targets[i % len(targets)], daemon=True).start()
    for _ in range(THREADS):
        if not started.acquire(timeout=30):
            print("threads did not start", file=sys.stderr); os._exit(97)
    time.sleep(0.1 + random.random() * 0.3)
    if ENDING == "raise":
        raise RuntimeError("the main thread ends")
    if ENDING == "exit":
        sys.exit(3)
    if ENDING == "sigint":
        # Python leaves an inherited SIG_IGN alone (a run in the background, nohup): set the handler.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        os.kill(os.getpid(), signal.SIGINT); time.sleep(5)
        print("the interrupt did not come", file=sys.stderr); os._exit(UNSIGNALLED)
main()
"""

EXPECTED = {"return": 0, "raise": 1, "exit": 3, "sigint": -signal.SIGINT}
UNSIGNALLED = 96  # the child's status when its SIGINT did not interrupt it
KINDS = ("ok", "crash", "hang", "unsignalled", "other")

# Starts the child with SIGINT set as argv[1] says, as a shell or nohup would leave it.
LAUNCH = ("import os, signal, sys; signal.signal(signal.SIGINT, getattr(signal, sys.argv[1])); "
          "os.execv(sys.argv[2], sys.argv[2:])")
INHERIT = {"default": "SIG_DFL", "ignored": "SIG_IGN"}


def child_source(shape: str) -> str:
    if shape == "mix":
        parts = ["targets = []"] + [SHAPES[name].code.replace("target = in_loop(make)", "targets.append(in_loop(make))")
                                    for name in ("knowledge", "sqlite", "mcp", "http", "provider-steps")]
        body = "\n".join(parts)
    else:
        body = SHAPES[shape].code + "\ntargets = [target]\n"
    return PRELUDE + f"SERVER = {MCP_SERVER!r}\nUNSIGNALLED = {UNSIGNALLED}\n" + body + ENDING


def run_one(shape: str, threads: int, ending: str, work: str, python: str, timeout: float,
            inherit_sigint: str | None = None):
    """Runs one child; `inherit_sigint` ("default", "ignored") sets the SIGINT it starts with, else it
    inherits this process's. Returns (kind, detail)."""
    command = [python, "-c", child_source(shape), shape, str(threads), ending, work]
    if inherit_sigint is not None:
        command = [python, "-c", LAUNCH, INHERIT[inherit_sigint]] + command
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return "hang", err[-400:]
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # the MCP servers of the child, if any are left
        except ProcessLookupError:
            pass
    fatal = "Fatal Python error" in err or "terminate called" in err or "FATAL" in err
    want = SHAPES[shape].prints if shape in SHAPES else ""
    printed = not want or want in out.splitlines()
    if proc.returncode == EXPECTED[ending] and not fatal and printed:
        return "ok", ""
    if proc.returncode < 0 or proc.returncode >= 128 or fatal:
        return "crash", f"rc={proc.returncode} " + err[-400:]
    if proc.returncode == UNSIGNALLED and ending == "sigint":
        return "unsignalled", err[-400:]
    return "other", f"rc={proc.returncode} out={out[-200:]!r} " + err[-400:]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("runs", nargs="?", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 4) // 2))
    ap.add_argument("--shape", action="append", choices=sorted(list(SHAPES) + ["mix"]))
    ap.add_argument("--ending", action="append", choices=sorted(EXPECTED))
    ap.add_argument("--threads", type=int, action="append")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--inherit-sigint", choices=sorted(INHERIT),
                    help="the SIGINT the children start with (default: this process's)")
    ap.add_argument("--times", action="store_true", help="time the plain calls' exits beside pure-Python peers")
    args = ap.parse_args()
    if args.times:
        return times(args.runs, args.shape or sorted(PEERS), args.threads or [8, 16], args.python, args.timeout)
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN and args.inherit_sigint is None:
        print("SIGINT is ignored in this process (started in the background or under nohup), and so in the "
              "children: each sets its own handler before it interrupts itself")
    shapes = args.shape or sorted(set(SHAPES) - {"mix"}) + ["mix"]
    endings = args.ending or sorted(EXPECTED)
    threads = args.threads or [1, 2, 4, 8, 16]
    rng = random.Random(args.seed)
    plan = [(shapes[i % len(shapes)], rng.choice(threads), endings[(i // len(shapes)) % len(endings)])
            for i in range(args.runs)]
    counts = collections.Counter()
    by_shape = collections.defaultdict(collections.Counter)
    examples = {}
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run_one, s, t, e, work, args.python, args.timeout, args.inherit_sigint): (s, t, e)
                   for s, t, e in plan}
        for f in concurrent.futures.as_completed(futures):
            kind, detail = f.result()
            s, t, e = futures[f]
            counts[kind] += 1
            by_shape[s][kind] += 1
            if kind != "ok":
                examples.setdefault((kind, s), f"{s} threads={t} ending={e}: {detail}")
    version = subprocess.run([args.python, "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True).stdout.strip()
    print(f"python {version}: {args.runs} runs: " + ", ".join(f"{k} {counts[k]}" for k in KINDS))
    for s in shapes:
        c = by_shape[s]
        print(f"  {s:15} " + ", ".join(f"{k} {c[k]}" for k in KINDS))
    for detail in examples.values():
        print("  example:", textwrap.shorten(detail, 600))
    return 0 if counts["ok"] == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
