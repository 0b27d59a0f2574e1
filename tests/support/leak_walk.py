"""Calls one operation of the package thousands of times after a warm-up and says whether it keeps
something of every call: memory that tracemalloc traces, or a reference to one of its arguments.

A row (`Row`, made by the `row` decorator of a rows file) is a generator over an `Env`: it builds what
the operation works on, yields an `Op` (the call, the arguments to watch, the error each call must
raise when the row walks a refusal), and closes what it opened after the yield. `measure(row, folder)`
runs it and gives a `Growth`:

    warm-up: `warmup` calls (a window's worth unless the row says), so that caches, free lists,
             interned names and lazily made modules are filled before anything is counted; tracing
             starts before it, so that what a later call frees of what an earlier one made is
             counted off;
    windows: `calls` more calls twice over, with a collection before each look, and a third time
             when both grew past the bound; the growth per call is the smallest window's growth over
             its calls, so that a one-off (a dict that resizes once, a free list filling up) shows in
             one window only and is not a leak, while a leak shows in every one;
    references: each watched argument's reference count after the windows less the one before, per
             call.

`Growth.leaks()` names what grew past its bound: more than `BYTES_PER_CALL` traced bytes per call,
or more than `REFS_PER_CALL` references per call to an argument. A cache bounded to a size the
warm-up fills grows no more in the windows: a row that fills one says so in its `bound`.

A peer an operation talks to (a loopback HTTP server, an MCP server) runs in a child process
(`Env.serve`), so that what it allocates is no part of the count: only the client's side is measured.

`measure_in_child(rows_module, row, folder)` measures a row in a fresh interpreter of its own, so
that what earlier tests left in the process (a recorder they installed, a cache they filled) is no
part of the figure: the walk sees the package as a process that does nothing else would. The
package's log records go to a handler that drops them, not to the root logger, where a test runner's
capture would keep each one.

Each call of an async operation is awaited on one event loop the row keeps for all its calls; a row may
set `clock` to run under the package's test clock (standing still until the row's call moves it with
`advance`, so that a time-out is met with no real time passing).
"""
from __future__ import annotations

import asyncio
import dataclasses
import gc
import inspect
import json
import logging
import os
import subprocess
import sys
import tracemalloc
from typing import Any, Callable, Iterator

# A leaked object holding anything is more than 16 bytes (an int 28, an int in a list that keeps it
# 36, a UUID about 110): each is caught. What a warm-up leaves still filling (a dict that resizes, free lists, the loop's
# cancelled timers) decays from window to window and stays under it by the second window.
BYTES_PER_CALL = 16.0
# A reference kept per call reaches one per call; one kept by a cache of the last value, nothing.
REFS_PER_CALL = 0.5

# Frames kept of each allocation: the line that made it is what a report names.
FRAMES = 1
CALLS = 1000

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


@dataclasses.dataclass
class Growth:
    row: Row
    bytes_per_call: float
    windows: tuple[int, ...]
    refs_per_call: dict[int, float]
    top: list[str]

    def leaks(self) -> list[str]:
        found = []
        if self.bytes_per_call > BYTES_PER_CALL:
            grew = ", ".join(str(w) for w in self.windows)
            found.append(f"{self.bytes_per_call:.1f} traced bytes per call (windows of {self.row.calls} calls grew "
                         f"{grew} bytes; most grown: " + "; ".join(self.top) + ")")
        for index, per_call in self.refs_per_call.items():
            if per_call > REFS_PER_CALL:
                found.append(f"{per_call:.2f} references per call to watched argument {index}")
        return found


class Env:
    """What a row works in: a scratch folder, the event loop every call of the row runs on (`run`
    awaits on it, for what a row builds or closes), and closers run when the row ends."""

    def __init__(self, folder: str, loop: asyncio.AbstractEventLoop):
        self.folder = folder
        self.loop = loop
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


def _size() -> int:
    gc.collect()
    return tracemalloc.get_traced_memory()[0]


def _most_grown(run, calls, limit=3) -> list[str]:
    """The lines whose traced memory grew most over one more window of calls."""
    before = tracemalloc.take_snapshot()
    run(calls)
    gc.collect()
    after = tracemalloc.take_snapshot()
    stats = after.compare_to(before, "lineno")
    return [f"{s.traceback[0].filename.rsplit(os.sep, 1)[-1]}:{s.traceback[0].lineno} +{s.size_diff}"
            for s in stats[:limit] if s.size_diff > 0]


def _windows(sizes: list[int]) -> tuple[int, ...]:
    return tuple(after - before for before, after in zip(sizes, sizes[1:]))


def measure(row: Row, folder: str) -> Growth:
    # The package's records go to a handler that drops them, not up to the root logger, where a test
    # runner's capture keeps every record it sees for its report.
    package_logger = logging.getLogger("quarlo")
    dropped = logging.NullHandler()
    propagate = package_logger.propagate
    package_logger.addHandler(dropped)
    package_logger.propagate = False
    try:
        return _measure(row, folder)
    finally:
        package_logger.removeHandler(dropped)
        package_logger.propagate = propagate


def _measure(row: Row, folder: str) -> Growth:
    loop = asyncio.new_event_loop()
    env = Env(folder, loop)
    testing = None
    if row.clock:
        import quarlo._bridge_testing as testing

        testing.install_test_clock(False)
    builder = None
    try:
        builder = row.build(env)
        op = next(builder)
        run = lambda n: loop.run_until_complete(_repeat(op, n))  # noqa: E731
        # Traced from before the warm-up: what a call frees is then counted off as well as what it makes,
        # also where it replaces what an earlier call made (a bounded cache's entries), and only what
        # the calls keep is left.
        tracemalloc.start(FRAMES)
        try:
            run(row.calls if row.warmup is None else row.warmup)
            gc.collect()
            refs = [sys.getrefcount(o) for o in op.watch]
            sizes = [_size()]
            while len(sizes) < 3 or (len(sizes) < 4 and min(_windows(sizes)) > BYTES_PER_CALL * row.calls):
                run(row.calls)
                sizes.append(_size())
            windows = _windows(sizes)
            per_call = min(windows) / row.calls
            refs_after = [sys.getrefcount(o) for o in op.watch]
            top = _most_grown(run, row.calls) if per_call > BYTES_PER_CALL else []
        finally:
            tracemalloc.stop()
        counted = len(windows) * row.calls
        refs_per_call = {i: (refs_after[i] - refs[i]) / counted for i in range(len(refs))}
        return Growth(row, per_call, windows, refs_per_call, top)
    finally:
        try:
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
    growth = leak_walk.measure(row, {folder!r})
except BaseException as error:
    import traceback
    print(json.dumps({{"error": "".join(traceback.format_exception(error))}}))
else:
    print(json.dumps({{"bytes_per_call": growth.bytes_per_call, "windows": growth.windows,
                      "refs_per_call": growth.refs_per_call, "top": growth.top}}))
"""

CHILD_SECONDS = 120


class ChildFailed(RuntimeError):
    """The child measuring a row raised, or gave no figures."""


def measure_in_child(rows_module: str, row: Row, folder: str) -> Growth:
    """`measure(row, folder)` in a child interpreter (the row is found there by its id in `rows_module`)."""
    source = _MEASURE.format(support=SUPPORT, module=rows_module, row_id=row.id, folder=folder)
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True, timeout=CHILD_SECONDS)
    lines = done.stdout.strip().splitlines()
    try:
        figures = json.loads(lines[-1])
    except (IndexError, ValueError):
        raise ChildFailed(f"{row.id}: the child gave no figures (status {done.returncode}):\n{done.stderr[-3000:]}")
    if "error" in figures:
        raise ChildFailed(f"{row.id}: the child raised:\n{figures['error']}")
    refs = {int(k): v for k, v in figures["refs_per_call"].items()}
    return Growth(row, figures["bytes_per_call"], tuple(figures["windows"]), refs, figures["top"])
