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


# query and search make each record from the answer's text: every payload above and below, odd or
# not, among plain ones, gives the records (every field, of the same type) or the error, with its
# text, that the Python reading gives.
READ_PAYLOADS = dict(ODD_PAYLOADS, **{
    "relations": {"related_to": ["a", "b"], "supports": [], "derived_from": ["\u00e9"]},
    "relation nested": {"related_to": [["a"]]},
    "content non-ASCII": {"content": "na\u00efve \u2603 \U0001d11e"},
    "content escaped": {"content": 'line\nbreak "q" \u0001 \\'},
    "content lone surrogate": {"content": "\ud800x"},
    "content absent": {"content": _DROP},
    "version past 64 bits": {"version": 2 ** 70},
    "version a float": {"version": 2.0},
    "score NaN": {"importance_score": float("nan")},
    "score infinite": {"quality_score": float("inf")},
    "category an object": {"category": {"a": 1}},
    "tenant null": {"tenant": None},
    "user id a number": {"user_id": 5, "is_confirmed": True},
    "unknown field": {"extra": {"deep": [1, [2]]}, "more": "x"},
    "metadata nested": {"metadata": json.dumps({"a": [1, {"b": None}], "\u00e9": "\u00fc"}, ensure_ascii=False)},
    "embedding floats": {"embedding": "[0.25, -1.5]"},
    "embedding null": {"embedding": "null"},
    "tags non-ASCII": {"tags": json.dumps(["\u00fc", "x"], ensure_ascii=False)},
    "expires set": {"expires_at": OLD.isoformat()},
    "accessed aware": {"accessed_at": _AWARE.isoformat(), "deleted_at": None, "archived_at": False},
    "lifecycle archived": {"lifecycle": "archived"},
    "id a number": {"id": 12},
})


def _fields(record):
    return [(name, type(getattr(record, name)).__name__, repr(getattr(record, name))) for name in record.to_dict()]


def _python_records(payloads, live_only):
    """What the Python reading makes of the payloads: each record's fields, or the error it raises."""
    try:
        out = []
        for payload in payloads:
            record = QdrantBackend._from_payload(json.loads(json.dumps(payload)))
            if not live_only or not record.is_expired():
                out.append(_fields(record))
        return out
    except Exception as e:
        return (type(e), str(e))


async def _read_records(call):
    got = await _outcome(call)
    return got if isinstance(got, tuple) else [_fields(r) for r in got]


@pytest.mark.parametrize("name", READ_PAYLOADS)
async def test_query_and_search_read_odd_payloads_as_the_python_reading_does(clock, standin, name):
    store = QdrantBackend(standin.url, vector_size=2)
    odd = _payload(**READ_PAYLOADS[name])
    pts = standin.points()
    good = QdrantBackend._to_payload(make_record("live", "t", tags=["x"], metadata={"k": [1]}, embedding=[1.0, 0.0]))
    rows = [("a", good), (7, odd), ("b", dict(good, id="live2"))]
    for pid, payload in rows:
        pts[pid] = {"id": pid, "vector": [1.0, 0.0], "payload": payload}
    payloads = [p for _, p in rows]
    assert await _read_records(store.query()) == _python_records(payloads, live_only=True)
    assert await _read_records(store.entries()) == _python_records(payloads, live_only=True)
    assert await _read_records(store.search([1.0, 0.0])) == _python_records(payloads, live_only=False)
    # A limit stops at the live records it counts: a point past it is never made.
    assert await _read_records(store.query(limit=1)) == _python_records(payloads[:1], live_only=True)


async def test_query_filters_records_read_from_the_text_as_before(clock, standin):
    store = QdrantBackend(standin.url)
    base = dt.datetime(2024, 5, 1, 12, 0)
    kinds = [MemoryType.EVENT, MemoryType.FACT, MemoryType.PREFERENCE]
    for i in range(30):
        await store.put(make_record(f"r{i}", "t", created_at=base + dt.timedelta(hours=i), memory_type=kinds[i % 3],
                                    ttl=None if i % 5 else 1))
    everything = [r for r in await store.query(tenant="t")]
    assert len(everything) == 24 and not any(r.ttl for r in everything)
    cases = [dict(types=["event", MemoryType.PREFERENCE]), dict(after="2024-05-01T20:00:00", before="2024-05-02T02:00:00"),
             dict(types=[MemoryType.FACT], limit=3), dict(within_days=10 ** 5, limit=0)]
    for case in cases:
        got = await store.query(tenant="t", **case)
        model = [r for r in everything
                 if (not case.get("types") or r.memory_type.value in [getattr(t, "value", t) for t in case["types"]])
                 and (not case.get("after") or r.created_at >= dt.datetime.fromisoformat(case["after"]))
                 and (not case.get("before") or r.created_at <= dt.datetime.fromisoformat(case["before"]))]
        assert [r.id for r in got] == [r.id for r in model][:case.get("limit")], case


def _answer_with(payload_text, point='{"id": "a", "payload": %s}'):
    return ('{"result": {"points": [%s]}}' % (point % payload_text)).encode()


_PLAIN = json.dumps(QdrantBackend._to_payload(make_record("p", "t", created_at=dt.datetime(2024, 5, 1, 12, 0))))


@pytest.mark.parametrize("answer", [
    _answer_with(_PLAIN),
    _answer_with(_PLAIN[:-1] + ', "content": "twice"}'),
    _answer_with(_PLAIN[:-1] + ', "extra": 1, "extra": 2}'),
    _answer_with(_PLAIN, '{"id": "a", "payload": %s, "payload": {"id": "b"}}'),
    _answer_with(_PLAIN, '{"id": "a", "payload": %s, "id": "again"}'),
    _answer_with(_PLAIN).replace(b'"points"', b'"next_page_offset": null, "points"'),
    _answer_with(_PLAIN).replace(b'"content": ', b'"c\\u006fntent": '),
    b'{"result": {"points": []}, "result": null}',
    b'{"result": {"points": [{"payload": {}}], "points": []}}',
    b'{"status": "ok"}',
    b'{"result": null}',
    b'[1, 2]',
    b'{"result": {"next_page_offset": null}}',
    b'{"result": {"points": {"a": 1}}}',
    b'{"result": [1]}',
    b'{"result": {"points": [{"id": "a"}]}}',
    b'{"result": {"points": [{"id": "a", "payload": [1]}]}}',
    b'{"result": {"points": [5]}}',
], ids=lambda answer: answer.decode()[-60:])
async def test_query_of_an_odd_answer_is_what_its_python_reading_gives(clock, standin, answer):
    store = QdrantBackend(standin.url)
    standin.scroll_text = answer

    def python_reading():
        doc = json.loads(answer)
        result = doc.get("result") if isinstance(doc, dict) else None
        return [] if result is None else [p["payload"] for p in list(result["points"])]

    try:
        payloads = python_reading()
    except Exception as e:
        expected = (type(e), str(e))
    else:
        expected = _python_records(payloads, live_only=True)
    assert await _read_records(store.query()) == expected


@pytest.mark.parametrize("answer", [b'{"result": {"points": []}', b'\xff{}', b'{"result": {"points": [{"payload": {"id": "\xff"}}]}}'])
async def test_query_of_an_answer_that_is_no_json_raises_what_the_reading_raises(standin, answer):
    from unittest import mock

    from quarlo.memory.record import MemoryRecord

    store = QdrantBackend(standin.url)
    standin.scroll_text = answer
    with mock.patch.object(MemoryRecord, "is_expired", lambda self, rule=MemoryRecord.is_expired: rule(self)):
        read = await _outcome(store.count())  # the Python reading's answer
    assert isinstance(read, tuple) and await _outcome(store.query()) == read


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
    s.points()["p%d" % i] = {"id": "p%d" % i, "vector": [1.0, 0.0], "payload": dict(template, id="x%d" % i)}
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


@pytest.mark.parametrize("method", ["query", "search"])
async def test_query_and_search_make_no_python_dict_per_point(method):
    import asyncio
    import os
    import tracemalloc

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", STANDIN_CHILD, "4000"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=env)
    try:
        store = QdrantBackend(child.stdout.readline().strip())
        call = (lambda: store.query(tenant="t")) if method == "query" else \
            (lambda: store.search([1.0, 0.0], tenant="t", limit=10 ** 6))
        first = await call()
        assert len(first) == 4000 and first[0].metadata == {"k": "v"} and first[0].tags == ["a"]
        del first
        tracemalloc.start()
        try:
            tracemalloc.reset_peak()
            got = await call()
            # What the call let go of a slice at a time is gone once its tasks are done.
            await asyncio.gather(*(asyncio.all_tasks() - {asyncio.current_task()}))
            held, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert len(got) == 4000 and len({r.id for r in got}) == 4000
        # Beyond the records returned: a dict of each point's payload would take over a kilobyte a point.
        assert peak - held < 4000 * 100, (peak, held)
    finally:
        child.stdin.close()
        child.wait(timeout=60)
