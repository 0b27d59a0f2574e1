import os
import signal
import sqlite3
import subprocess
import sys
import textwrap

import pytest

from quarlo.runtime.knowledge.community.store import CommunityReport
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore
from quarlo.runtime.knowledge.graph_store import (
    Entity,
    GraphStore,
    InMemoryGraphStore,
    Relation,
    aggregate_chunk_scores,
    bfs_neighbors,
    normalize_entity,
    resolve_tenant,
)
from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore
from quarlo.runtime.knowledge.incremental import SQLiteRecordManager
from quarlo.runtime.knowledge.tenancy import resolve_tenant as tenancy_resolve


@pytest.fixture(params=["memory", "sqlite"])
def store(request, tmp_path):
    if request.param == "memory":
        yield InMemoryGraphStore()
    else:
        s = SqliteGraphStore(str(tmp_path / "graph.db"))
        yield s
        s.close()


@pytest.mark.parametrize(
    "name, expected",
    [
        ("\tNew  York\n", "new york"),
        ("NEW YORK", "new york"),
        ("A-b, C", "a-b, c"),
        ("", ""),
        ("   ", ""),
        ("\x1c\u2028x\u00a0Y\x85", "x y"),
        ("ΟΔΟΣ", "οδος"),
        ("İstanbul", "i̇stanbul"),
    ],
)
def test_normalize_entity_matches_python_rule(name, expected):
    assert normalize_entity(name) == expected
    assert normalize_entity(name) == " ".join(name.strip().lower().split())


def test_bfs_first_path_and_decay():
    adj = {"a": [("b", 2.0), ("c", 1.0)], "b": [("c", 4.0), ("d", 1.0)]}
    assert bfs_neighbors(adj, "a", 2) == [
        {"id": "b", "hop": 1, "weight": 1.0},
        {"id": "c", "hop": 1, "weight": 0.5},
        {"id": "d", "hop": 2, "weight": 0.5},
    ]
    assert bfs_neighbors(adj, "a", 0) == [] == bfs_neighbors(adj, "a", -3)
    assert bfs_neighbors({"a": [("a", 1.0), ("b", 1.0)], "b": [("a", 1.0)]}, "a", 5) == [
        {"id": "b", "hop": 1, "weight": 0.5}
    ]
    assert aggregate_chunk_scores({"e1": {"c1", "c2"}, "e2": {"c2"}}, {"e1": 1.0, "e2": 0.5}) == {
        "c1": 1.0,
        "c2": 1.5,
    }
    assert aggregate_chunk_scores({}, {}) == {}


class Shifty:
    """An id whose hash is its name's until `after_reading` is set, then another (or an error)."""

    after_reading = None

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        if Shifty.after_reading == "raises":
            raise RuntimeError("hash asked again")
        return hash(self.name) + (1 if Shifty.after_reading == "moves" else 0)

    def __eq__(self, other):
        return isinstance(other, Shifty) and other.name == self.name


class ReadOnce(dict):
    """An adjacency that flips Shifty's hash once the call has read all of it."""

    def items(self):
        yield from super().items()
        Shifty.after_reading = self.after


@pytest.mark.parametrize("after", ["moves", "raises"])
def test_bfs_does_not_hash_the_ids_again_once_it_has_read_them(after):
    names = ["n%d" % i for i in range(300)]
    ids = {n: Shifty(n) for n in names}
    plain = {n: [(names[(i + 1) % 300], 1.0), (names[(i * 7) % 300], 2.0)] for i, n in enumerate(names)}
    adj = ReadOnce({ids[n]: [(ids[t], w) for t, w in arcs] for n, arcs in plain.items()})
    adj.after = after
    Shifty.after_reading = None
    try:
        got = bfs_neighbors(adj, ids["n0"], 4)
    finally:
        Shifty.after_reading = None
    expected = bfs_neighbors(plain, "n0", 4)
    assert len(got) == len(expected) > 10
    assert [(e["id"].name, e["hop"], e["weight"]) for e in got] == [(e["id"], e["hop"], e["weight"]) for e in expected]
    assert all(e["id"] is ids[e["id"].name] for e in got)


def test_records_and_reexport():
    assert resolve_tenant is tenancy_resolve
    assert Entity("a", "A") == Entity(id="a", name="A", type="UNKNOWN")
    r = Relation("a", "b", "x")
    assert r.weight == 1.0
    r.weight = 2.0
    assert r == Relation("a", "b", "x", 2.0)
    assert issubclass(InMemoryGraphStore, GraphStore) and issubclass(SqliteGraphStore, GraphStore)


async def test_entities_relations_and_walks(store):
    assert await store.upsert_entity("  New  York ") == "new york"
    assert await store.upsert_entity("NEW YORK", "CITY") == "new york"
    assert await store.upsert_entity("   ", tenant="__default__") == ""
    await store.upsert_entity("b")
    await store.upsert_relation("new york", "b", "r1")
    await store.upsert_relation("new york", "b", "r1", weight=2.0)
    await store.upsert_relation("new york", "b", "r2")
    await store.upsert_relation("b", "new york", "r1")
    await store.upsert_relation("ghost", "b", "r1")
    assert sorted(await store.export_edges()) == [("b", "new york", 1.0), ("ghost", "b", 1.0), ("new york", "b", 4.0)]
    # two relation types give two arcs; the first one reached wins
    assert await store.neighbors("new york") == [{"id": "b", "hop": 1, "weight": 1.5}]
    assert await store.neighbors("New York") == []
    assert await store.neighbors("ghost") == []
    assert await store.resolve_entities(["NEW york", "new  york", "nobody", " "]) == ["new york"]
    await store.add_membership("new york", "c1")
    await store.add_membership("new york", "c1")
    await store.add_membership("b", "c1")
    await store.add_membership("b", "c2")
    assert await store.chunks_for_entities({"new york": 1.0, "b": 0.5, "none": 3.0}) == {"c1": 1.5, "c2": 0.5}
    assert await store.entity_ids() == ["b", "new york"]


async def test_tenants_never_cross(store):
    for tenant in (None, "t1", "", "T1"):
        await store.upsert_entity("Alpha", tenant=tenant)
        await store.upsert_entity("Beta", tenant=tenant)
    await store.upsert_relation("alpha", "beta", "x", tenant="t1")
    await store.add_membership("alpha", "c-t1", tenant="t1")
    assert await store.neighbors("alpha") == []
    assert await store.neighbors("alpha", tenant="T1") == []
    assert await store.neighbors("alpha", tenant="t1") == [{"id": "beta", "hop": 1, "weight": 0.5}]
    assert await store.chunks_for_entities({"alpha": 1.0}) == {}
    assert await store.chunks_for_entities({"alpha": 1.0}, tenant="t1") == {"c-t1": 1.0}
    assert await store.export_edges("") == []
    assert await store.export_edges(tenant="t1") == [("alpha", "beta", 1.0)]
    await store.upsert_entity("Gamma", tenant="t1")
    assert await store.entity_ids() == ["alpha", "beta"]
    assert await store.entity_ids("t1") == ["alpha", "beta", "gamma"]
    with pytest.raises(ValueError, match="reserved for the implicit default"):
        await store.entity_ids("__default__")
    with pytest.raises(TypeError, match="tenant must be a string or None, got int"):
        await store.upsert_relation("a", "b", "x", tenant=3)
    assert await store.export_edges() == []


async def test_sqlite_file_survives_reopen_and_memory_does_not(tmp_path):
    path = str(tmp_path / "g.db")
    s = SqliteGraphStore(path)
    await s.upsert_entity("a")
    await s.upsert_relation("a", "b", "x")
    s.close()
    s.close()
    assert await s.neighbors("a") == [{"id": "b", "hop": 1, "weight": 0.5}]
    other = SqliteGraphStore(path)
    await other.upsert_relation("a", "c", "x")
    # the first store's cached adjacency notices the other connection's commit
    assert [n["id"] for n in await s.neighbors("a")] == ["b", "c"]
    rows = sqlite3.connect(path).execute("SELECT tenant, source_id, weight FROM relations ORDER BY target_id").fetchall()
    assert rows == [("__default__", "a", 1.0), ("__default__", "a", 1.0)]
    mem = SqliteGraphStore()
    await mem.upsert_entity("a")
    mem.close()
    with pytest.raises(sqlite3.OperationalError, match="no such table"):
        await mem.entity_ids()
    with pytest.raises(sqlite3.OperationalError):
        SqliteGraphStore(str(tmp_path / "missing" / "g.db"))


def spoil(path):
    with open(path, "r+b") as f:
        f.write(b"not a database page " * 400)


def drop_table(path):
    with sqlite3.connect(path) as conn:
        conn.execute("DROP TABLE knowledge_index_records")


@pytest.mark.parametrize(("make", "label", "operation", "damage"), [
    (SqliteGraphStore, "knowledge graph store", lambda s: s.entity_ids(), spoil),
    (SqliteGraphStore, "knowledge graph store", lambda s: s.upsert_entity("a"), spoil),
    (SqliteCommunityStore, "community store", lambda s: s.all_communities(), spoil),
    (SqliteCommunityStore, "community store", lambda s: s.upsert_report(CommunityReport("c", 0, "t", "s", 1.0)),
     spoil),
    (SQLiteRecordManager, "record manager's database", lambda s: s.list_keys("n"), drop_table),
    (SQLiteRecordManager, "record manager's database", lambda s: s.set_keys("n", {"k": "h"}), drop_table),
])
async def test_database_errors_name_the_store_and_its_file(tmp_path, make, label, operation, damage):
    bad = tmp_path / "not-a-db"
    bad.write_bytes(b"these bytes are no database " * 200)
    with pytest.raises(sqlite3.DatabaseError) as raised:
        make(str(bad))
    assert str(raised.value) == f"opening the {label} at {str(bad)!r}: file is not a database"

    path = str(tmp_path / "store.db")
    store = make(path)
    await operation(store)
    if hasattr(store, "close"):
        store.close()
    damage(path)
    with pytest.raises(sqlite3.DatabaseError) as raised:
        await operation(store)
    assert str(raised.value).startswith(f"the {label} at {path!r}: ")


async def test_concurrent_writes_share_commits_and_all_land(tmp_path):
    import asyncio

    s = SqliteGraphStore(str(tmp_path / "g.db"))
    await asyncio.gather(*(s.upsert_relation(f"n{i % 50}", f"n{i % 7}", "x") for i in range(2000)))
    edges = await s.export_edges()
    assert sum(w for _, _, w in edges) == 2000.0
    assert await s._integrity_check() == []


def test_sigkill_keeps_every_acknowledged_upsert(tmp_path):
    path = tmp_path / "kill.db"
    log = tmp_path / "acked.txt"
    script = textwrap.dedent(
        f"""
        import asyncio, os
        from quarlo.runtime.knowledge.graph_store_sqlite import SqliteGraphStore

        async def main():
            s = SqliteGraphStore({str(path)!r})
            fd = os.open({str(log)!r}, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
            i = 0
            while True:
                batch = [s.upsert_relation(f"s{{i + k}}", "t", "x", tenant="k") for k in range(20)]
                await asyncio.gather(*batch)
                os.write(fd, f"{{i + 19}}\\n".encode())
                i += 20

        asyncio.run(main())
        """
    )
    env = dict(os.environ)
    proc = subprocess.Popen([sys.executable, "-c", script], env=env)
    import time

    deadline = time.monotonic() + 120  # a hang guard: the wait ends at the writes it counts
    while time.monotonic() < deadline and proc.poll() is None:
        if log.exists() and len(log.read_text().splitlines()) > 20:
            break
        time.sleep(0.05)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    acked = [int(x) for x in log.read_text().splitlines() if x]
    assert acked, "the writer acknowledged nothing"
    conn = sqlite3.connect(str(path))
    assert conn.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    stored = {r[0] for r in conn.execute("SELECT source_id FROM relations WHERE tenant='k'")}
    assert all(f"s{i}" in stored for i in range(max(acked) + 1))


BATCHES = {
    "empty": [],
    "duplicates in one batch": [("a", "b", "x", 1.0), ("a", "b", "x", 2.5), ("a", "b", "y", 1.0), ("b", "a", "x", 0.5),
                                ("a", "b", "x", -1.0)],
    "unicode and lone surrogates": [("Köln", "東京", "near", 1.0), ("😀", "\ud800", "odd", 2.0), ("Köln", "東京", "near", 3.0)],
    "NUL inside ids": [("a\0b", "c", "t\0u", 1.0), ("a", "c", "t", 1.0), ("a\0b", "c", "t\0u", 1.0)],
    "many": [(f"s{i % 97}", f"t{i % 13}", "r", i / 7) for i in range(3000)],
}


def stored_rows(path):
    with sqlite3.connect(path) as conn:
        conn.text_factory = bytes
        return conn.execute("SELECT rowid, tenant, source_id, target_id, type, weight FROM relations "
                            "ORDER BY rowid").fetchall()


@pytest.mark.parametrize("rows", BATCHES.values(), ids=BATCHES.keys())
async def test_gathered_upserts_store_what_one_by_one_upserts_store(tmp_path, rows):
    import asyncio

    one, many = SqliteGraphStore(str(tmp_path / "one.db")), SqliteGraphStore(str(tmp_path / "many.db"))
    for s, t, ty, w in rows:
        await one.upsert_relation(s, t, ty, weight=w, tenant="k")
    await asyncio.gather(*(many.upsert_relation(s, t, ty, weight=w, tenant="k") for s, t, ty, w in rows))
    assert await many.export_edges(tenant="k") == await one.export_edges(tenant="k")
    one.close()
    many.close()
    assert stored_rows(str(tmp_path / "many.db")) == stored_rows(str(tmp_path / "one.db"))


async def test_cancelling_one_gathered_write_leaves_the_others_waiting_for_their_commit(tmp_path):
    import asyncio

    s = SqliteGraphStore(str(tmp_path / "g.db"))
    tasks = [asyncio.ensure_future(s.upsert_relation(f"n{i}", "t", "x")) for i in range(200)]
    await asyncio.sleep(0)  # every write queued
    tasks[57].cancel()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    assert isinstance(results[57], asyncio.CancelledError)
    assert all(r is None for i, r in enumerate(results) if i != 57)
    # Writes always finish: the cancelled caller stopped waiting, its row still commits.
    assert len(await s.export_edges()) == 200


async def test_writes_from_two_event_loops_each_get_their_answer(tmp_path):
    import asyncio
    import threading

    s = SqliteGraphStore(str(tmp_path / "g.db"))
    errors = []

    async def write_all():
        await asyncio.wait_for(asyncio.gather(*(s.upsert_relation(f"o{i}", "t", "x") for i in range(300))), 30)

    def other_loop():
        try:
            asyncio.run(write_all())
        except BaseException as e:  # reported below
            errors.append(e)

    thread = threading.Thread(target=other_loop)
    thread.start()
    await asyncio.wait_for(asyncio.gather(*(s.upsert_relation(f"m{i}", "t", "x") for i in range(300))), 30)
    await asyncio.get_running_loop().run_in_executor(None, thread.join)
    assert errors == []
    assert len(await s.export_edges()) == 600


async def test_large_walks_and_id_listings_agree_with_the_sqlite_store(tmp_path):
    # Thousands of entities of many scripts (enough for the listing's sort to run apart from the GIL)
    # and relations among them, some repeated: the in-memory store's walks, each after a write so that
    # its arcs' view is made again, and its sorted ids are what the SQLite store gives.
    import random

    r = random.Random(3)
    letters = ["a", "z", "0", "\u00e9", "\u00df", "\u4e00", "\U0001F600", "\U0010FFFD", "~"]
    memory, sqlite = InMemoryGraphStore(), SqliteGraphStore(str(tmp_path / "graph.db"))
    try:
        ids = []
        for i in range(6000):
            name = "".join(r.choice(letters) for _ in range(r.randrange(1, 5))) + str(i)
            assert await memory.upsert_entity(name) == await sqlite.upsert_entity(name)
            ids.append(normalize_entity(name))
        for _ in range(20000):
            a, z, t, w = r.choice(ids), r.choice(ids), r.choice(["r1", "r2"]), 0.5 + r.random()
            for s in (memory, sqlite):
                await s.upsert_relation(a, z, t, weight=w)
        listed = await memory.entity_ids()
        assert listed == sorted(ids) == await sqlite.entity_ids()
        for k in range(5):
            start, depth = r.choice(ids), r.randrange(1, 8)
            assert await memory.neighbors(start, depth=depth) == await sqlite.neighbors(start, depth=depth)
            a, z = r.choice(ids), r.choice(ids)
            for s in (memory, sqlite):
                await s.upsert_relation(a, z, "r3", weight=2.0)
            assert await memory.neighbors(a, depth=1) == await sqlite.neighbors(a, depth=1)
            assert any(n["id"] == z for n in await memory.neighbors(a, depth=1))
    finally:
        sqlite.close()
