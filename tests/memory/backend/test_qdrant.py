"""QdrantBackend against a loopback stand-in of Qdrant's REST interface that records every request.
(No Qdrant server can be had here; tests/support/qdrant_standin.py keeps points in memory and answers
the calls the store makes.)"""
import datetime as dt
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
