"""Calls that keep nothing of themselves.

Each row of tests/support/leak_rows.py (a public operation of the package, or one of its refusals:
a bad number, a bad type, an unknown key, another tenant, a missing record, a user's callback or
override that raises, a cancelled call, a time-out) is called to warm up, then over three windows of
calls (tests/support/leak_walk.py), in an interpreter of its own, so that nothing an earlier test left
in the process is counted. A row fails where, in every window, the memory tracemalloc traces, the
native memory malloc has handed out or the number of objects the collector tracks grows by more than
its bound per call, or where a watched argument or an object the package shares (a class, an enum
member, a module's singleton) gains references with the calls. Some rows call from several threads at
once. A bounded cache is filled by the warm-up and grows no more: the rows that fill one say which and
what bounds it.

The rows of tests/support/leak_planted_rows.py each keep something of every call, one kind apiece:
the walk's own check must refuse each of them.
"""
import os
import pathlib
import shutil
import sys
import tempfile

import pytest

import leak_rows
import leak_walk

_SERVERS = str(pathlib.Path(__file__).parent / "memory" / "backend")
if _SERVERS not in sys.path:
    sys.path.insert(0, _SERVERS)

from servers import postgres_server, redis_server  # noqa: E402,F401  (private servers, one per test process)


def _rows():
    for r in leak_rows.ROWS:
        yield pytest.param(r, id=r.id)


def _servers(request, walked):
    """The addresses of the database servers the row needs, started for this test process."""
    servers = {}
    for name in walked.needs:
        server = request.getfixturevalue(f"{name}_server")
        servers[name] = server.dsn(server.new_schema()) if name == "postgres" else server.url
    return servers


@pytest.fixture
def folder(tmp_path):
    """The row's scratch folder: in memory where the system has such a folder, so that a row's
    writes never wait on the disk's syncs (on a busy shared disk they made a row's child take most of
    its time limit); the walk counts memory, not what a sync costs."""
    shm = "/dev/shm"
    if not (os.path.isdir(shm) and os.access(shm, os.W_OK)):
        yield str(tmp_path)
        return
    path = tempfile.mkdtemp(prefix="quarlo-leak-walk-", dir=shm)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@pytest.mark.parametrize("walked", _rows())
def test_repeated_calls_keep_nothing(walked, folder, request):
    leak_walk.check("leak_rows", walked, folder, _servers(request, walked))


def test_every_row_id_is_its_own():
    ids = [r.id for r in leak_rows.ROWS]
    assert len(ids) == len(set(ids))


def _planted(id):
    import leak_planted_rows

    return next(r for r in leak_planted_rows.ROWS if r.id == id)


@pytest.mark.parametrize("id, seen", [
    ("planted.malloc-64", "native heap bytes per call"),
    ("planted.native-growth-4", "native heap bytes per call"),
    ("planted.traced-growth-4", "traced bytes per call"),
    ("planted.tracked-objects", "gc-tracked objects per call"),
    ("planted.reference-to-enum-member", "references per call to shared object quarlo.memory.types.MemoryType.FACT"),
    ("planted.reference-to-class", "references per call to shared object quarlo.memory.record.MemoryRecord"),
    ("planted.reference-to-singleton",
     "references per call to shared object quarlo.providers.factory._default_registry"),
    ("planted.kept-beside-another-call", "traced bytes per call"),
])
def test_the_walk_refuses_each_planted_leak(id, seen, tmp_path):
    with pytest.raises(leak_walk.Leaked, match=seen):
        leak_walk.check("leak_planted_rows", _planted(id), str(tmp_path))


def test_a_call_that_keeps_only_beside_another_passes_alone(tmp_path):
    # The threaded row's leak is the threads': the same calls one at a time keep nothing.
    leak_walk.check("leak_planted_rows", _planted("planted.kept-beside-another-call-alone"), str(tmp_path))


def test_the_walk_names_the_kind_of_growth(tmp_path):
    growth = leak_walk.measure_in_child("leak_planted_rows", _planted("planted.tracked-objects"), str(tmp_path))
    assert growth.leaks() and "builtins.dict +" in growth.leaks()[0]
    growth = leak_walk.measure_in_child("leak_planted_rows", _planted("planted.malloc-64"), str(tmp_path))
    # 64 bytes and malloc's header for each call, in every window
    assert all(w >= 64 * growth.row.calls for w in growth.heap_windows), growth.heap_windows


def test_the_walk_finds_a_kept_object_and_a_kept_reference(tmp_path):
    kept = []

    def keeps(env):
        argument = object()
        yield leak_walk.Op(lambda: kept.append((argument, [0] * 4)), watch=(argument,))

    growth = leak_walk.measure(leak_walk.Row("keeps", keeps, calls=200, warmup=20), str(tmp_path))
    found = growth.leaks()
    assert any("traced bytes per call" in f for f in found), found
    assert any("gc-tracked objects per call" in f for f in found), found
    assert any("references per call to watched argument 0" in f for f in found), found


def test_the_walk_passes_a_cache_filled_in_the_warm_up(tmp_path):
    def fills(env):
        cache = {}

        def call():
            cache[len(cache) % 64] = [0] * 4

        yield leak_walk.Op(call, watch=(cache,))

    # Measured in this process, where other threads take and give back malloc's memory as they go:
    # windows long enough that what they hold at a look is well under the bounds.
    growth = leak_walk.measure(leak_walk.Row("fills", fills, calls=3000, warmup=1000), str(tmp_path))
    assert growth.leaks() == []
