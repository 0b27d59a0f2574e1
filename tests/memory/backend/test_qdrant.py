"""QdrantBackend against a loopback stand-in of Qdrant's REST interface that records every request.
(No Qdrant server can be had here; tests/support/qdrant_standin.py keeps points in memory and answers
the calls the store makes.)"""
import datetime as dt
import json
import subprocess
import sys
import uuid

from qdrant_standin import QdrantStandIn as StandIn
from traced import SMALL, bytes_kept

import pytest

from loop_steps import LoopPasses
from quarlo.errors.memory import MemoryOperationError
from quarlo.http import HTTPError
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.factory import create_backend
from quarlo.memory.backend.qdrant import QDRANT_AVAILABLE, QdrantBackend
from quarlo.memory.types import MemoryType

from .conftest import make_record

OLD = dt.datetime.now() - dt.timedelta(hours=1)


@pytest.fixture
def standin():
    s = StandIn()
    yield s
    s.server.close()


@pytest.fixture
def store(standin):
    return QdrantBackend(standin.url)


async def test_construction_and_collection(standin):
    assert QDRANT_AVAILABLE is True
    s = QdrantBackend(standin.url + "/", collection="mem", vector_size=3)
    assert isinstance(s, MemoryBackend) and s.supports_vector_search and not s.supports_ordered_query
    assert standin.requests[:2] == [("GET", "/collections", None),
                                    ("PUT", "/collections/mem", {"vectors": {"size": 3, "distance": "Cosine"}})]
    QdrantBackend(standin.url, collection="mem", vector_size=9)
    assert standin.requests[-1] == ("GET", "/collections", None)
    made = create_backend("qdrant", url=standin.url, options={"collection": "c2"})
    assert type(made) is QdrantBackend and "c2" in standin.collections
    with pytest.raises(NotImplementedError, match="^QdrantBackend does not enumerate tenants"):
        await s.tenants()


def test_point_ids():
    ns = uuid.UUID("6f9d0f26-6a52-5c3e-9a3f-6c2a6f6f1c11")
    assert QdrantBackend._POINT_NS == ns
    assert QdrantBackend._point_id("default", "abc") == str(uuid.uuid5(ns, "default\x00abc"))
    assert QdrantBackend._point_id("other", "abc") != QdrantBackend._point_id("default", "abc")


def test_the_point_namespace_is_made_once():
    assert QdrantBackend._POINT_NS is QdrantBackend._POINT_NS
    # An id, or the namespace read, keeps nothing once its answer is dropped.
    assert bytes_kept(lambda: QdrantBackend._point_id("default", "abc")) < SMALL
    assert bytes_kept(lambda: QdrantBackend._POINT_NS) < SMALL



# A payload whose copy fails: a dict subclass whose keys(), iteration and item look-up raise.
HOSTILE_PAYLOAD = """
from quarlo.memory.backend.qdrant import QdrantBackend

class Refused(Exception):
    pass

class Payload(dict):
    def keys(self):
        raise Refused("keys")
    def __iter__(self):
        raise Refused("__iter__")
    def __getitem__(self, key):
        raise Refused("__getitem__")

try:
    QdrantBackend._from_payload(Payload(id="a", content="x"))
except Refused as error:
    print("raised", error)
"""


def test_a_payload_whose_copy_fails_raises_its_error_in_place_of_a_crash():
    done = subprocess.run([sys.executable, "-c", HOSTILE_PAYLOAD], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.split()) == (0, ["raised", "keys"]), done.stderr[-2000:]


async def test_put_and_payload_form(store, standin):
    rec = make_record("a", "t", metadata={"k": "\u00e9"}, tags=["x"], embedding=[1.0, 0.5])
    await store.put(rec)
    await store.put(make_record("a", "t", content="second", embedding=[1.0, 0.5]))
    await store.put(make_record("a", "u"))
    pts = standin.points()
    assert len(pts) == 2
    p = pts[QdrantBackend._point_id("t", "a")]
    assert p["vector"] == [1.0, 0.5] and p["payload"]["content"] == "second"
    assert p["payload"]["embedding"] == "[1.0, 0.5]" and p["payload"]["metadata"] == "{}"
    assert pts[QdrantBackend._point_id("u", "a")]["vector"] == []
    await store.put(rec)
    assert pts[QdrantBackend._point_id("t", "a")]["payload"]["metadata"] == '{"k": "\\u00e9"}'
    got = await store.get("a", "t")
    assert got.metadata == {"k": "\u00e9"} and got.tags == ["x"] and got.embedding == [1.0, 0.5]
    # A payload with a native mapping and no tags reads back unchanged.
    payload = dict(p["payload"], metadata={"native": 1})
    payload.pop("tags")
    back = QdrantBackend._from_payload(payload)
    assert back.metadata == {"native": 1} and back.tags == []


async def test_tenancy_two_tenants_two_users(store, standin):
    for tenant in ("t1", "t2"):
        for user in ("u1", "u2"):
            for rid in ("a", "b"):
                await store.put(make_record(f"{rid}-{user}", tenant, user_id=user, embedding=[1.0, 0.0]))
    assert await store.count("t1") == 4 and await store.count() == 8
    assert {r.tenant for r in await store.query(tenant="t2")} == {"t2"}
    assert {r.tenant for r in await store.search([1.0, 0.0], tenant="t1")} == {"t1"}
    assert {r.tenant for r in await store.entries(tenant="t1")} == {"t1"}
    for op in (store.get, store.delete):
        with pytest.raises(MemoryOperationError) as e:
            await op("a-u1")
        assert e.value.code == "MEMORY_AMBIGUOUS_ID"
    assert len(await store.get_batch(["a-u1"])) == 2
    assert await store.delete("a-u1", "t1") is True and await store.get("a-u1", "t2") is not None
    assert await store.delete("a-u1") is True and await store.delete("a-u1") is False
    assert await store.clear("t1") == 3 and await store.count("t2") == 3


async def test_expiry(store, standin):
    await store.put(make_record("dead", "t", created_at=OLD, ttl=60))
    await store.put(make_record("live", "t"))
    assert await store.get("dead", "t") is None and await store.get("dead") is None
    assert [r.id for r in await store.get_batch(["dead", "live"])] == ["live"]
    assert await store.count() == 1 and [r.id for r in await store.entries()] == ["live"]
    assert await store.delete("dead", "t") is False and len(standin.points()) == 2
    assert await store.delete_expired("other") == 0
    assert await store.delete_expired() == 1 and len(standin.points()) == 1


async def test_query(store, standin):
    base = dt.datetime(2024, 5, 1, 12, 0)
    for i in range(5):
        await store.put(make_record(f"x{i}", "t", created_at=OLD, ttl=1))
    await store.put(make_record("a", "t", created_at=base - dt.timedelta(days=1), memory_type=MemoryType.EVENT))
    await store.put(make_record("b", "t", created_at=base))
    await store.put(make_record("c", "t", created_at=base + dt.timedelta(days=1), memory_type=MemoryType.PREFERENCE))
    ids = lambda rows: sorted(r.id for r in rows)
    assert ids(await store.query(limit=5)) == ["a", "b", "c"]
    assert ids(await store.query(types=[MemoryType.EVENT, "preference"])) == ["a", "c"]
    assert ids(await store.query(types=["event"])) == ["a"]
    assert ids(await store.query(after="2024-05-01T12:00:00", before="2024-05-02T12:00:00")) == ["b", "c"]
    assert ids(await store.query(after="nonsense", within_days=0)) == ["a", "b", "c"]
    assert await store.query(within_days=1) == []
    assert {"key": "memory_type", "match": {"any": ["event", "preference"]}} in \
        [c for m, p, b in standin.requests if p.endswith("/scroll") and b["filter"] for c in b["filter"]["must"]]


async def test_search_and_clear(store, standin):
    await store.put(make_record("a", "t", embedding=[1.0, 0.0]))
    await store.put(make_record("b", "u", embedding=[0.6, 0.8]))
    assert [r.id for r in await store.search([1.0, 0.0])] == ["a", "b"]
    assert [r.id for r in await store.search([1.0, 0.0], score_threshold=0.9)] == ["a"]
    sent = [b for m, p, b in standin.requests if p.endswith("/search")][-1]
    assert sent["score_threshold"] == 0.9 and sent["limit"] == 10
    assert await store.clear() == 0
    assert standin.collections["memory"]["config"] == {"vectors": {"size": 768, "distance": "Cosine"}}
    assert await store.count() == 0


async def test_clear_of_a_large_tenant_removes_everything(standin):
    s = QdrantBackend(standin.url)
    pts = standin.points()
    template = QdrantBackend._to_payload(make_record("x", "big"))
    for i in range(10_001):
        pts[f"p{i}"] = {"id": f"p{i}", "vector": [], "payload": dict(template, id=f"x{i}")}
    assert await s.clear("big") == 10_001 and not pts


async def test_calls_run_off_the_event_loop(standin):
    s = QdrantBackend(standin.url)
    async with LoopPasses() as passes:
        for i in range(20):
            await s.put(make_record(f"r{i}"))
    assert passes.count > 20


async def test_server_errors_surface(standin):
    s = QdrantBackend(standin.url)
    del standin.collections["memory"]
    with pytest.raises(HTTPError) as e:
        await s.put(make_record("a"))
    assert e.value.code == 404


# count and delete_expired judge each point on its stored fields: every payload below, odd or not,
# gets the answer (or the error, with its text) that making its record and asking it gives.
def _payload(**changes):
    p = QdrantBackend._to_payload(make_record("odd", "t", created_at=OLD))
    for k, v in changes.items():
        if v is _DROP:
            p.pop(k, None)
        else:
            p[k] = v
    return p


_DROP = object()
_AWARE = OLD.astimezone()

ODD_PAYLOADS = {
    "plain": {},
    "ttl int, expired": {"ttl": 60},
    "ttl float, live": {"ttl": 7200.5},
    "ttl past 2**53": {"ttl": 2 ** 60},
    "ttl past 64 bits": {"ttl": 10 ** 30},
    "ttl none": {"ttl": None},
    "ttl absent": {"ttl": _DROP},
    "ttl infinite": {"ttl": float("inf")},
    "ttl -infinite": {"ttl": float("-inf")},
    "ttl nan": {"ttl": float("nan")},
    "ttl text": {"ttl": "60"},
    "ttl bool": {"ttl": True},
    "created aware, expired": {"ttl": 60, "created_at": _AWARE.isoformat()},
    "created aware, live": {"ttl": 7200, "created_at": _AWARE.astimezone(dt.timezone.utc).isoformat()},
    "created Z": {"ttl": 60, "created_at": OLD.astimezone(dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")},
    "created date only": {"ttl": 60, "created_at": "2024-05-01"},
    "created basic form": {"ttl": 60, "created_at": "20240501T120000"},
    "created in the future": {"ttl": 0, "created_at": (OLD + dt.timedelta(hours=3)).isoformat()},
    "created long ago": {"ttl": 60, "created_at": "0001-01-01T00:00:00"},
    "created nonsense": {"ttl": 60, "created_at": "nonsense"},
    "created not text": {"created_at": 5},
    "created non-ASCII": {"created_at": "２０２４-05-01"},
    "created absent": {"created_at": _DROP},
    "updated nonsense": {"updated_at": "nonsense"},
    "type unknown": {"memory_type": "nope"},
    "type absent": {"memory_type": _DROP},
    "id absent": {"id": _DROP},
    "lifecycle unknown": {"lifecycle": "bogus"},
    "lifecycle absent": {"lifecycle": _DROP},
    "expires empty": {"expires_at": ""},
    "expires zero": {"expires_at": 0},
    "expires nonsense": {"expires_at": "soon"},
    "metadata not JSON": {"metadata": "{"},
    "metadata a dict": {"metadata": {"a": 1}},
    "metadata a number": {"metadata": "5"},
    "tags as text": {"tags": '["a", "b"]'},
    "embedding as text": {"embedding": "[0.5, 1]"},
    "embedding absent": {"embedding": _DROP},
}


def _verdict(payload):
    try:
        return QdrantBackend._from_payload(json.loads(json.dumps(payload))).is_expired()
    except Exception as e:  # the error the reading raises, by type and text
        return (type(e), str(e))


async def _outcome(call):
    try:
        return await call
    except Exception as e:
        return (type(e), str(e))


@pytest.mark.parametrize("name", ODD_PAYLOADS)
async def test_count_and_delete_expired_judge_odd_payloads_as_their_records_do(clock, standin, name):
    from unittest import mock

    from quarlo.memory.record import MemoryRecord

    store = QdrantBackend(standin.url)
    odd = _payload(**ODD_PAYLOADS[name])
    pts = standin.points()
    good = QdrantBackend._to_payload(make_record("live", "t"))
    for pid, payload in [("a", good), (7, odd), ("b", dict(good, id="live2"))]:
        pts[pid] = {"id": pid, "vector": [], "payload": payload}
    verdict = _verdict(odd)
    if isinstance(verdict, tuple):
        expected_count = expected_deleted = verdict
    else:
        expected_count, expected_deleted = 3 - verdict, int(verdict)
    assert await _outcome(store.count("t")) == expected_count
    # The same through a replaced expiry rule, which every record is asked.
    with mock.patch.object(MemoryRecord, "is_expired", lambda self, rule=MemoryRecord.is_expired: rule(self)):
        assert await _outcome(store.count("t")) == expected_count
    assert await _outcome(store.delete_expired("t")) == expected_deleted
    assert (7 in pts) == (verdict is not True)


async def test_delete_expired_keeps_to_its_tenant_and_sends_the_ids_read(clock, standin):
    store = QdrantBackend(standin.url)
    pts = standin.points()
    rows = [(1, "t", 60), ("s-live", "t", None), ("s-dead", "t", 1), (2, "u", 60), ("u-live", "u", 10 ** 6)]
    for pid, tenant, ttl in rows:
        pts[pid] = {"id": pid, "vector": [], "payload": _payload(tenant=tenant, ttl=ttl)}
    assert (await store.count("t"), await store.count("u"), await store.count(), await store.count("none")) == (1, 1, 2, 0)
    assert await store.delete_expired("t") == 2
    assert sorted(map(str, pts)) == ["2", "s-live", "u-live"]
    assert [b for m, p, b in standin.requests if "/points/delete" in p] == [{"points": [1, "s-dead"]}]
    assert await store.delete_expired() == 1 and await store.delete_expired() == 0
    assert sorted(pts) == ["s-live", "u-live"]


@pytest.mark.parametrize("answer", [
    b'{"status": "ok"}',
    b'{"result": null}',
    b'[1, 2]',
    b'{"result": {"points": []}, "result": null}',
    b'{"result": {"points": [{"payload": {}}], "points": []}}',
    b'{"result": {"next_page_offset": null}}',
    b'{"result": {"points": {"a": 1}}}',
    b'{"result": [1]}',
    b'{"result": {"points": [{"id": "a"}]}}',
    b'{"result": {"points": [{"id": "a", "payload": [1]}]}}',
    b'{"result": {"points": [{"id": "a", "payload": {}}]}}',
    b'{"result": {"points": [5]}}',
    b'{"result": {"points": []}, "n": 1' + b"0" * 5000 + b"}",
    b'{"result": {"points": []}',
    b'\xff{}',
])
async def test_count_of_an_odd_answer_is_what_its_reading_gives(standin, answer):
    from unittest import mock

    from quarlo.memory.record import MemoryRecord

    store = QdrantBackend(standin.url)
    standin.scroll_text = answer
    with mock.patch.object(MemoryRecord, "is_expired", lambda self, rule=MemoryRecord.is_expired: rule(self)):
        read = await _outcome(store.count())
    assert await _outcome(store.count()) == read
    assert await _outcome(store.delete_expired()) == (0 if read == 0 else read)


# The stand-in in a process of its own, holding `n` copies of one record's payload in tenant "t",
# so that what this process allocates is the store's own work.
STANDIN_CHILD = """
import datetime, sys
from qdrant_standin import QdrantStandIn
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
s = QdrantStandIn()
QdrantBackend(s.url)
now = datetime.datetime.now()
template = QdrantBackend._to_payload(MemoryRecord(id="x", content="note", memory_type=MemoryType.FACT, tenant="t",
                                                  version=1, metadata={"k": "v"}, tags=["a"], created_at=now,
                                                  updated_at=now, ttl=3600.0))
for i in range(int(sys.argv[1])):
    s.points()["p%d" % i] = {"id": "p%d" % i, "vector": [], "payload": dict(template, id="x%d" % i)}
print(s.url, flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("method", ["count", "delete_expired"])
async def test_count_and_delete_expired_make_no_python_object_per_point(method):
    import os
    import tracemalloc

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", STANDIN_CHILD, "4000"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=env)
    try:
        store = QdrantBackend(child.stdout.readline().strip())
        call = getattr(store, method)
        assert await call(tenant="t") == (4000 if method == "count" else 0)
        tracemalloc.start()
        try:
            tracemalloc.reset_peak()
            got = await call(tenant="t")
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert got == (4000 if method == "count" else 0)
        # Reading the points into Python takes well over a kilobyte a point.
        assert peak < 4000 * 25, peak
    finally:
        child.stdin.close()
        child.wait(timeout=60)
