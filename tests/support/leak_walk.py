"""Calls one operation of the package thousands of times after a warm-up and says whether it keeps
something of every call: memory that tracemalloc traces, native memory the package's C++ code takes
from malloc, objects the garbage collector tracks, or a reference to one of its arguments or to an
object the package shares between calls (its classes, the members of its enums, the objects its
modules hold at module level).

A row (`Row`, made by the `row` decorator of a rows file) is a generator over an `Env`: it builds what
the operation works on, yields an `Op` (the call, the arguments to watch, the error each call must
raise when the row walks a refusal), and closes what it opened after the yield. `measure(row, folder)`
runs it and gives a `Growth`; `check(rows_module, row, folder)` measures it in a child interpreter and
raises `Leaked`, naming each figure past its bound, where the row keeps something.

    warm-up: `warmup` calls (a window's worth unless the row says), so that caches, free lists,
             interned names and lazily made modules are filled before anything is counted; tracing
             starts before it, so that what a later call frees of what an earlier one made is
             counted off;
    windows: `calls` more calls, three times over, with a collection before each look, and a fourth
             time when a figure grew past its bound in all three; the growth per call of each figure
             is its smallest window's growth over its calls, so that a one-off (a dict that resizes
             once, a free list filling up, an arena the allocator keeps) shows in one window only and
             is not a leak, while a leak shows in every one; where a figure still grew past its bound,
             two windows of twice the calls take their place, so that what is in flight at a look on
             a loaded machine (a few KB, however many calls) counts half as much per call, while what
             each call keeps counts the same;
    figures: the bytes tracemalloc traces; the bytes malloc has handed out and not had back, in all
             its arenas and the blocks it maps on its own (glibc's `mallinfo2`), which is where C++
             memory is, untraced; the number of objects the collector tracks;
    references: each watched argument's reference count after the windows less the one before, per
             call; and the same for every shared object of the package (`shared_objects()`), taken
             after the warm-up, when the modules a row needs are loaded.

A row with `threads` runs each window's calls spread over that many threads at once, each with an
event loop of its own, kept for all the windows (so that what a thread keeps for its life is counted
once, in the warm-up).

`Growth.leaks()` names what grew past its bound: more than `BYTES_PER_CALL` traced bytes per call,
more than `HEAP_BYTES_PER_CALL` native bytes, more than `OBJECTS_PER_CALL` tracked objects, or more
than `REFS_PER_CALL` references per call to a watched argument or a shared object. A cache bounded to
a size the warm-up fills grows no more in the windows: a row that fills one says so in its `bound`.

A peer an operation talks to (a loopback HTTP server, an MCP server) runs in a child process
(`Env.serve`), so that what it allocates is no part of the count: only the client's side is measured.
A database server a row needs (`Row.needs`: "postgres", "redis") is the test's: its address reaches
the row as `env.servers[name]`.

`measure_in_child(rows_module, row, folder)` measures a row in a fresh interpreter of its own, so
that what earlier tests left in the process (a recorder they installed, a cache they filled) is no
part of the figure: the walk sees the package as a process that does nothing else would. The child
runs with malloc's per-thread caches of freed blocks off (a block in one counts as in use), which
takes malloc's figure from a few KB of noise a window to a few hundred bytes. The
package's log records go to a handler that drops them, not to the root logger, where a test runner's
capture would keep each one.

Each call of an async operation is awaited on one event loop the row keeps for all its calls; a row may
set `clock` to run under the package's test clock (standing still until the row's call moves it with
`advance`, so that a time-out is met with no real time passing).
"""
from __future__ import annotations

import asyncio
import collections
import ctypes
import dataclasses
import enum
import gc
import inspect
import json
import logging
import os
import subprocess
import sys
import threading
import tracemalloc
import types
from typing import Any, Callable, Iterator

# Bounds per call, each over the smallest of three windows of calls after a warm-up (the figures
# they were set from are in the comments). A leaked Python object is more than 16 bytes (an int 28,
# an int in a list that keeps it 36, a UUID about 110), and a list or buffer that keeps a few bytes a
# call grows by them in every window; what a warm-up leaves still filling (a dict that resizes, free
# lists, the loop's cancelled timers) decays from window to window and is gone by the second.
BYTES_PER_CALL = 2.0
# malloc's bytes in use move only where native code (or Python, for a block over 512 bytes) takes or
# gives back memory: a block of 64 bytes kept per call is 80 a call here, a native buffer growing a
# few bytes a call is those bytes.
HEAP_BYTES_PER_CALL = 2.0
# An object kept per call is one per call; a cache of the last value keeps none.
OBJECTS_PER_CALL = 0.1
# A reference kept per call reaches one per call; one kept by a cache of the last value, nothing.
REFS_PER_CALL = 0.5

# Frames kept of each allocation: the line that made it is what a report names.
FRAMES = 1
CALLS = 5000

SUPPORT = os.path.dirname(os.path.abspath(__file__))

# A child serving `make()` (a LoopbackServer, or an object holding one as `server`) on loopback: it
# prints the server's address, and serves until its input closes.
_SERVE = """
import sys
sys.path.insert(0, {support!r})
{source}
made = make()
server = getattr(made, "server", made)
print("http://%s:%d" % (server.host, server.port), flush=True)
sys.stdin.read()
"""


@dataclasses.dataclass
class Op:
    call: Callable[[], Any]  # one call: a plain call, or one whose value is awaited
    watch: tuple = ()  # arguments whose references must not grow
    refuses: type[BaseException] | tuple | None = None  # the error every call must raise
    cancel: bool = False  # the call is started as a task and cancelled at its first wait
    # Awaited after the warm-up and each window, before the look: waits out the work that cancelled
    # calls left running (a store's queued writes), which ends on its own and is no leak.
    settle: Callable[[], Any] | None = None


@dataclasses.dataclass
class Row:
    id: str
    build: Callable[[Env], Iterator[Op]]
    calls: int = CALLS  # per window
    warmup: int | None = None  # calls before the first look; as many as a window when not given
    bound: str = ""  # the cache the operation fills, and its bound
    clock: bool = False
    threads: int = 1  # threads calling at once, each with its own loop
    needs: tuple[str, ...] = ()  # database servers the row talks to ("postgres", "redis")


@dataclasses.dataclass
class Growth:
    row: Row
    bytes_per_call: float
    windows: tuple[int, ...]
    refs_per_call: dict[int, float]
    top: list[str]
    heap_per_call: float | None = None  # None where malloc cannot be asked
    heap_windows: tuple[int, ...] = ()
    objects_per_call: float = 0.0
    object_windows: tuple[int, ...] = ()
    top_types: list[str] = dataclasses.field(default_factory=list)
    shared_refs_per_call: dict[str, float] = dataclasses.field(default_factory=dict)  # those that grew
    window: int = 0  # the calls of each window the figures are over (the row's, or twice that)

    def leaks(self) -> list[str]:
        calls = self.window or self.row.calls
        found = []
        if self.bytes_per_call > BYTES_PER_CALL:
            grew = ", ".join(str(w) for w in self.windows)
            found.append(f"{self.bytes_per_call:.1f} traced bytes per call (windows of {calls} calls grew "
                         f"{grew} bytes; most grown: " + "; ".join(self.top) + ")")
        if self.heap_per_call is not None and self.heap_per_call > HEAP_BYTES_PER_CALL:
            grew = ", ".join(str(w) for w in self.heap_windows)
            found.append(f"{self.heap_per_call:.1f} native heap bytes per call (malloc's bytes in use over windows "
                         f"of {calls} calls grew {grew})")
        if self.objects_per_call > OBJECTS_PER_CALL:
            grew = ", ".join(str(w) for w in self.object_windows)
            found.append(f"{self.objects_per_call:.2f} gc-tracked objects per call (windows of {calls} calls grew "
                         f"{grew}; most grown: " + "; ".join(self.top_types) + ")")
        for index, per_call in self.refs_per_call.items():
            if per_call > REFS_PER_CALL:
                found.append(f"{per_call:.2f} references per call to watched argument {index}")
        for name, per_call in self.shared_refs_per_call.items():
            if per_call > REFS_PER_CALL:
                found.append(f"{per_call:.2f} references per call to shared object {name}")
        return found

    def figures(self) -> dict:
        """The figures as JSON values (what a child measuring a row prints)."""
        return {f.name: getattr(self, f.name) for f in dataclasses.fields(self) if f.name != "row"}

    @classmethod
    def from_figures(cls, row: Row, figures: dict) -> Growth:
        figures = dict(figures)
        figures["refs_per_call"] = {int(k): v for k, v in figures["refs_per_call"].items()}
        for name in ("windows", "heap_windows", "object_windows"):
            figures[name] = tuple(figures[name])
        return cls(row, **figures)


class Leaked(AssertionError):
    """A row kept something of its calls: the message names each figure past its bound."""


class Env:
    """What a row works in: a scratch folder, the event loop every call of the row runs on (`run`
    awaits on it, for what a row builds or closes), the addresses of the servers it needs, and
    closers run when the row ends."""

    def __init__(self, folder: str, loop: asyncio.AbstractEventLoop, servers: dict[str, str] | None = None):
        self.folder = folder
        self.loop = loop
        self.servers = dict(servers or {})  # a needed server's address by name ("postgres": a DSN)
        self._closers: list[Callable[[], Any]] = []

    def run(self, awaitable):
        return self.loop.run_until_complete(_awaited(awaitable))

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    def serve(self, source: str) -> str:
        """Starts a loopback HTTP server in a child process and answers its address ("http://host:port").
        `source` is Python defining `make()`, which builds the server (tests/support is on the path)."""
        child = subprocess.Popen([sys.executable, "-c", _SERVE.format(support=SUPPORT, source=source)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def stop():
            child.stdin.close()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            child.stdout.close()

        self.on_close(stop)
        address = child.stdout.readline().strip()
        if not address:
            raise RuntimeError("the loopback server's child ended before serving")
        return address

    def on_close(self, closer: Callable[[], Any]) -> None:
        self._closers.append(closer)

    def close(self) -> None:
        while self._closers:
            done = self._closers.pop()()
            if inspect.isawaitable(done):
                self.run(done)


async def _awaited(awaitable):
    return await awaitable


def advance(seconds: float) -> None:
    """Moves the package's test clock (installed for a row with `clock`) on by `seconds`."""
    import quarlo._bridge_testing as testing

    testing.advance_test_clock(seconds)


async def _once(op: Op) -> None:
    try:
        if op.cancel:
            task = asyncio.ensure_future(op.call())
            await asyncio.sleep(0)
            task.cancel()
            try:
                await task
            except asyncio.CancelledError:
                return
            raise AssertionError("the call ended before it could be cancelled")
        value = op.call()
        if inspect.isawaitable(value):
            await value
    except BaseException as error:  # noqa: B036 - a refusal of the expected kind is the call's outcome
        if op.refuses is not None and isinstance(error, op.refuses):
            return
        raise
    if op.refuses is not None:
        raise AssertionError(f"the call returned where {op.refuses!r} was the refusal walked")


async def _repeat(op: Op, n: int) -> None:
    for _ in range(n):
        await _once(op)
        # A pass of the loop between calls, as an application's loop has: a call that never waits
        # would otherwise run the whole window in one step, and the loop's own upkeep (dropping the
        # cancelled timers of time limits) would wait for the window's end.
        await asyncio.sleep(0)
    if op.settle is not None:
        await op.settle()


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def _heap_reader() -> Callable[[], int] | None:
    """The bytes malloc has handed out and not had back, in every arena and in the blocks it maps on
    its own: glibc's count, exact to the byte, unlike the pages the process holds."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    mallinfo2.argtypes = []

    def read() -> int:
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return read


_HEAP = _heap_reader()


def _look() -> tuple[int, int, int]:
    """(traced bytes, malloc's bytes in use, objects the collector tracks), after a collection."""
    gc.collect()
    traced = tracemalloc.get_traced_memory()[0]
    # tracemalloc keeps its own tables in malloc's memory, a trace for each block it follows.
    heap = _HEAP() - tracemalloc.get_tracemalloc_memory() if _HEAP is not None else 0
    objects = len(gc.get_objects())
    return traced, heap, objects


def _package_module(name: str) -> bool:
    return name == "quarlo" or name.startswith("quarlo.")


def shared_objects() -> dict[str, object]:
    """What the package's loaded modules share between calls, by name: its classes (a kept instance
    keeps its class), the members of its enums, and the objects of its own classes that a module
    holds (a default registry, a sentinel)."""
    found: dict[int, tuple[str, object]] = {}
    for module_name, module in list(sys.modules.items()):
        if module is None or not _package_module(module_name):
            continue
        for attr, value in list(vars(module).items()):
            if isinstance(value, types.ModuleType) or id(value) in found:
                continue
            if isinstance(value, type):
                if not _package_module(getattr(value, "__module__", "") or ""):
                    continue
                name = f"{value.__module__}.{value.__qualname__}"
                found[id(value)] = (name, value)
                if issubclass(value, enum.Enum):
                    for member in value.__members__.values():
                        found.setdefault(id(member), (f"{name}.{member.name}", member))
            elif _package_module(type(value).__module__ or "") and not callable(value):
                found[id(value)] = (f"{module_name}.{attr}", value)
    return dict(found.values())


def _most_grown(run, calls, limit=3) -> list[str]:
    """The lines whose traced memory grew most over one more window of calls."""
    before = tracemalloc.take_snapshot()
    run(calls)
    gc.collect()
    after = tracemalloc.take_snapshot()
    stats = after.compare_to(before, "lineno")
    return [f"{s.traceback[0].filename.rsplit(os.sep, 1)[-1]}:{s.traceback[0].lineno} +{s.size_diff}"
            for s in stats[:limit] if s.size_diff > 0]


def _type_counts() -> collections.Counter:
    gc.collect()
    return collections.Counter(f"{type(o).__module__}.{type(o).__qualname__}" for o in gc.get_objects())


def _most_grown_types(run, calls, limit=3) -> list[str]:
    """The types whose tracked objects grew most in number over one more window of calls."""
    before = _type_counts()
    run(calls)
    after = _type_counts()
    after.subtract(before)
    return [f"{name} +{n}" for name, n in after.most_common(limit) if n > 0]


def _windows(sizes: list[int]) -> tuple[int, ...]:
    return tuple(after - before for before, after in zip(sizes, sizes[1:]))


def measure(row: Row, folder: str, servers: dict[str, str] | None = None) -> Growth:
    # The package's records go to a handler that drops them, not up to the root logger, where a test
    # runner's capture keeps every record it sees for its report.
    package_logger = logging.getLogger("quarlo")
    dropped = logging.NullHandler()
    propagate = package_logger.propagate
    package_logger.addHandler(dropped)
    package_logger.propagate = False
    try:
        return _measure(row, folder, servers)
    finally:
        package_logger.removeHandler(dropped)
        package_logger.propagate = propagate


class _Callers:
    """`threads` threads, each with an event loop of its own, that call the row's operation at once:
    `run(n)` has each make n // threads calls and waits for all of them."""

    def __init__(self, op: Op, threads: int):
        self.op = op
        self.threads = threads
        self._work = [threading.Semaphore(0) for _ in range(threads)]
        self._done = threading.Semaphore(0)
        self._n = 0
        self._errors: list[BaseException] = []
        self._stopping = False
        self._workers = [threading.Thread(target=self._serve, args=(i,), name=f"leak-walk-{i}", daemon=True)
                         for i in range(threads)]
        for worker in self._workers:
            worker.start()

    def _serve(self, index: int) -> None:
        loop = asyncio.new_event_loop()
        try:
            while True:
                self._work[index].acquire()
                if self._stopping:
                    return
                try:
                    loop.run_until_complete(_repeat(self.op, self._n))
                except BaseException as error:  # noqa: B036 - handed to the walk's thread, which raises it
                    self._errors.append(error)
                self._done.release()
        finally:
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.close()

    def run(self, n: int) -> None:
        self._n = max(1, n // self.threads)
        for work in self._work:
            work.release()
        for _ in self._workers:
            self._done.acquire()
        if self._errors:
            error = self._errors[0]
            self._errors.clear()
            raise error

    def close(self) -> None:
        self._stopping = True
        for work in self._work:
            work.release()
        for worker in self._workers:
            worker.join(10)


def _measure(row: Row, folder: str, servers: dict[str, str] | None = None) -> Growth:
    loop = asyncio.new_event_loop()
    env = Env(folder, loop, servers)
    testing = None
    if row.clock:
        import quarlo._bridge_testing as testing

        testing.install_test_clock(False)
    builder = None
    callers = None
    try:
        builder = row.build(env)
        op = next(builder)
        if row.threads > 1:
            callers = _Callers(op, row.threads)
            run = callers.run
        else:
            run = lambda n: loop.run_until_complete(_repeat(op, n))  # noqa: E731
        # Traced from before the warm-up: what a call frees is then counted off as well as what it makes,
        # also where it replaces what an earlier call made (a bounded cache's entries), and only what
        # the calls keep is left.
        tracemalloc.start(FRAMES)
        try:
            run(row.calls if row.warmup is None else row.warmup)
            gc.collect()
            shared = shared_objects()
            refs = [sys.getrefcount(o) for o in op.watch]
            shared_refs = {name: sys.getrefcount(o) for name, o in shared.items()}
            bounds = (BYTES_PER_CALL, HEAP_BYTES_PER_CALL, OBJECTS_PER_CALL)
            window = row.calls
            counted = 0

            def grown(looks):
                return [min(_windows([look[i] for look in looks])) > bounds[i] * window for i in range(3)]

            looks = [_look()]
            while len(looks) < 4 or (len(looks) < 5 and any(grown(looks))):
                run(window)
                counted += window
                looks.append(_look())
            if any(grown(looks)):
                # A second look over windows twice as long: what a loaded machine leaves in flight at a
                # look (a few KB, however many calls) halves per call, what each call keeps does not.
                window *= 2
                looks = [_look()]
                while len(looks) < 3:
                    run(window)
                    counted += window
                    looks.append(_look())
            refs_after = [sys.getrefcount(o) for o in op.watch]
            shared_after = {name: sys.getrefcount(o) for name, o in shared.items()}
            windows, heap_windows, object_windows = (_windows([look[i] for look in looks]) for i in range(3))
            per_call = min(windows) / window
            objects_per_call = min(object_windows) / window
            top = _most_grown(run, window) if per_call > BYTES_PER_CALL else []
            top_types = _most_grown_types(run, window) if objects_per_call > OBJECTS_PER_CALL else []
        finally:
            tracemalloc.stop()
        refs_per_call = {i: (refs_after[i] - refs[i]) / counted for i in range(len(refs))}
        shared_per_call = {name: (shared_after[name] - n) / counted for name, n in shared_refs.items()
                           if shared_after[name] > n}
        return Growth(row, per_call, windows, refs_per_call, top,
                      heap_per_call=min(heap_windows) / window if _HEAP is not None else None,
                      heap_windows=heap_windows, objects_per_call=objects_per_call,
                      object_windows=object_windows, top_types=top_types, shared_refs_per_call=shared_per_call,
                      window=window)
    finally:
        try:
            if callers is not None:
                callers.close()
            if builder is not None:
                for _ in builder:
                    pass
            env.close()
        finally:
            if testing is not None:
                testing.remove_test_clock()
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.close()


# A child measuring one row of a rows module, printing the figures as one line of JSON.
_MEASURE = """
import json, sys
sys.path.insert(0, {support!r})
import leak_walk
from {module} import ROWS
row = next(r for r in ROWS if r.id == {row_id!r})
try:
    growth = leak_walk.measure(row, {folder!r}, json.loads({servers!r}))
except BaseException as error:
    import traceback
    print(json.dumps({{"error": "".join(traceback.format_exception(error))}}))
else:
    print(json.dumps(growth.figures()))
"""

# A row's child takes up to 30 s on a quiet machine (a peer in another process answering thousands of
# calls, a window doubled after a noisy look) and several times that on a loaded one.
CHILD_SECONDS = 300


def _child_environment() -> dict[str, str]:
    """The child's environment: this one's, with malloc's per-thread caches of freed blocks turned
    off. A block freed into one of them still counts as in use, so the figure would move with what
    each thread last freed rather than with what is kept."""
    env = dict(os.environ)
    tunables = [t for t in env.get("GLIBC_TUNABLES", "").split(":") if t and not t.startswith("glibc.malloc.tcache_count=")]
    env["GLIBC_TUNABLES"] = ":".join(tunables + ["glibc.malloc.tcache_count=0"])
    return env


class ChildFailed(RuntimeError):
    """The child measuring a row raised, or gave no figures."""


def measure_in_child(rows_module: str, row: Row, folder: str, servers: dict[str, str] | None = None) -> Growth:
    """`measure(row, folder, servers)` in a child interpreter (the row is found there by its id in
    `rows_module`)."""
    source = _MEASURE.format(support=SUPPORT, module=rows_module, row_id=row.id, folder=folder,
                             servers=json.dumps(servers or {}))
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True, timeout=CHILD_SECONDS,
                          env=_child_environment())
    lines = done.stdout.strip().splitlines()
    try:
        figures = json.loads(lines[-1])
    except (IndexError, ValueError):
        raise ChildFailed(f"{row.id}: the child gave no figures (status {done.returncode}):\n{done.stderr[-3000:]}")
    if "error" in figures:
        raise ChildFailed(f"{row.id}: the child raised:\n{figures['error']}")
    return Growth.from_figures(row, figures)


def check(rows_module: str, row: Row, folder: str, servers: dict[str, str] | None = None) -> Growth:
    """Measures `row` in a child interpreter and raises `Leaked` where it keeps something of its calls."""
    growth = measure_in_child(rows_module, row, folder, servers)
    found = growth.leaks()
    if found:
        raise Leaked(f"{row.id}: " + "; ".join(found))
    return growth
