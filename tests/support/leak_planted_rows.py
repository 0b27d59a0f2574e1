"""Rows that keep something of every call, one of each kind the leak walk (tests/support/leak_walk.py)
must see, for its own tests: native memory taken and never given back, a reference taken to an
object the package shares, a native buffer and a Python buffer growing a few bytes a call, objects
the collector tracks kept with no memory traced, and a kept block only a call running beside another
leaves. The native ones go through the package's testing module (quarlo._bridge_testing).
"""
from __future__ import annotations

import threading
import time

from leak_walk import Op, Row

ROWS: list[Row] = []
CALLS = 3000


def row(id, **options):
    def add(build):
        ROWS.append(Row(id, build, calls=CALLS, **options))
        return build

    return add


@row("planted.malloc-64")
def _(env):
    import quarlo._bridge_testing as testing

    yield Op(lambda: testing.leak_malloc(64))


# What a kept reference is taken to: a member of one of the package's enums, one of its classes, and an
# object one of its modules holds for the process.
SHARED = {
    "enum-member": ("quarlo.memory.types", "MemoryType.FACT"),
    "class": ("quarlo.memory.record", "MemoryRecord"),
    "singleton": ("quarlo.providers.factory", "_default_registry"),
}


def _shared(module, path):
    import importlib

    target = importlib.import_module(module)
    for name in path.split("."):
        target = getattr(target, name)
    return target


for _kind, (_module, _path) in SHARED.items():

    def _build(env, module=_module, path=_path):
        import quarlo._bridge_testing as testing

        target = _shared(module, path)
        yield Op(lambda: testing.leak_ref(target))

    row(f"planted.reference-to-{_kind}")(_build)


@row("planted.native-growth-4")
def _(env):
    import quarlo._bridge_testing as testing

    yield Op(lambda: testing.grow_heap(4))


@row("planted.traced-growth-4")
def _(env):
    kept = bytearray()

    def call():
        kept.extend(b"1234")

    yield Op(call)


# Enough for every call the walk makes of a row of CALLS calls (a warm-up, up to four windows, two of
# twice the calls, and one more of those to name what grew).
_POOL = 12 * CALLS


@row("planted.tracked-objects")
def _(env):
    # Dicts made before tracing starts, holding only a number, which the collector does not track; a
    # call gives the next one a list to hold, and the collector then tracks it. Nothing is allocated.
    pool = [{"k": 0} for _ in range(_POOL)]
    held = []
    state = {"next": 0}

    def call():
        pool[state["next"]]["k"] = held
        state["next"] += 1

    yield Op(call)


def _beside():
    kept = []
    lock = threading.Lock()
    state = {"in": 0}

    def call():
        with lock:
            state["in"] += 1
            beside = state["in"] > 1
        time.sleep(0.0001)  # lets the GIL go: another thread's call runs beside this one
        if beside:
            kept.append(bytes(32))
        with lock:
            state["in"] -= 1

    yield Op(call)


@row("planted.kept-beside-another-call", threads=4)
def _(env):
    yield from _beside()


@row("planted.kept-beside-another-call-alone")
def _(env):
    yield from _beside()
