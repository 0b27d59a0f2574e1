"""The memory graph: namespaces, edges, counters, rehydration, traversal, listings, deletion and
contradiction reports, and tenants kept apart."""
import asyncio
import datetime as dt
import gc
import logging
import random
import subprocess
import sys
import weakref
from unittest import mock

import pytest

from quarlo.memory import contradiction
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

NOW = dt.datetime(2025, 1, 1)


def make(id, tenant="t1", content="c", **kw):
    return MemoryRecord(id=id, content=content, memory_type=MemoryType.FACT, tenant=tenant, version=1, metadata={},
                        created_at=NOW, updated_at=NOW, **kw)


class Source:
    """A record source over a list of stored records, counting calls; `fail` makes it raise."""

    def __init__(self, records=(), fail=0):
        self.records, self.calls, self.fail = list(records), [], fail

    async def __call__(self, tenant):
        self.calls.append(tenant)
        await asyncio.sleep(0)
        if self.fail:
            self.fail -= 1
            raise ConnectionError("store unreachable")
        return [r for r in self.records if r.tenant == tenant]


async def test_counters_and_create():
    g = MemoryGraph()
    assert (g.node_count, g.edge_count) == (0, 0)
    await g.create("a", "b", "related_to")
    assert (g.node_count, g.edge_count) == (2, 1)
    await g.create("a", "b", "related_to")
    assert (g.node_count, g.edge_count) == (2, 2)
    self_loop = MemoryGraph()
    await self_loop.create("a", "a", "supports")
    assert (self_loop.node_count, self_loop.edge_count) == (2, 1)


async def test_namespaces_and_the_reserved_name():
    g = MemoryGraph()
    await g.create("a", "b", "r", tenant="")
    await g.create("a", "c", "r")
    assert [e["id"] for e in await g.traverse("a", tenant="")] == ["b"]
    assert [e["id"] for e in await g.traverse("a")] == ["c"]
    with pytest.raises(ValueError, match=r"tenant='__default__' is reserved for the implicit default namespace; "
                                         r"pass tenant=None instead\."):
        await g.create("a", "b", "r", tenant="__default__")
    with pytest.raises(TypeError, match=r"^tenant must be str, got int 5$"):
        await g.create("a", "b", "r", tenant=5)
    assert g.edge_count == 2
    for op in (g.traverse("a", tenant="__default__"), g.get_relationships("a", tenant="__default__"),
               g.delete_relationship("a", "b", tenant="__default__"),
               g.detect_contradictions(make("a"), [], tenant="__default__")):
        with pytest.raises(ValueError):
            await op
    with pytest.raises(ValueError):
        MemoryGraph._resolve_tenant("__default__")
    assert MemoryGraph._resolve_tenant(None) == "__default__"


async def test_properties_are_shared_unless_empty():
    g = MemoryGraph()
    props, empty = {"w": 1}, {}
    await g.create("a", "b", "r", props)
    await g.create("a", "c", "r", empty)
    entries = await g.traverse("a")
    assert entries[0]["properties"] is props and entries[1]["properties"] is not empty
    props["w"] = 2
    assert (await g.get_relationships("a"))[0]["properties"] == {"w": 2}


READS = {
    "traverse": lambda g: g.traverse("a"),
    "outgoing": lambda g: g.get_relationships("a"),
    "both": lambda g: g.get_relationships("a", "both"),
    "find_related": lambda g: g.find_related(make("a"), max_depth=1),
}


@pytest.mark.parametrize("first, then", [("traverse", "outgoing"), ("outgoing", "traverse"),
                                         ("both", "find_related"), ("find_related", "both")])
async def test_a_links_default_properties_are_one_dict_from_its_first_read_on(first, then):
    g = MemoryGraph()
    await g.create("a", "b", "r")
    await g.create("a", "c", "r", {})
    await g.create("a", "d", "r", None)
    await g.create("x", "a", "r")  # an incoming link: the listing's entry has a dict of its own
    read = [e["properties"] for e in await READS[first](g) if e.get("target") != "a"]
    assert read == [{}, {}, {}] and len({id(p) for p in read}) == 3
    read[0]["seen"] = 1
    again = [e["properties"] for e in await READS[then](g) if e.get("target") != "a"]
    assert all(p is q for p, q in zip(read, again)) and again == [{"seen": 1}, {}, {}]
    incoming = (await g.get_relationships("a", "incoming"))[0]["properties"]
    incoming["seen"] = 1
    assert (await g.get_relationships("a", "incoming"))[0]["properties"] == {}


async def test_a_link_made_again_after_its_deletion_has_properties_of_its_own():
    g = MemoryGraph()
    await g.create("a", "b", "r")
    await g.create("a", "c", "r", {"w": 1})
    old = [e["properties"] for e in await g.traverse("a")]
    old[0]["stale"] = True
    assert await g.delete_relationship("a", "b") and await g.delete_relationship("a", "c")
    await g.create("a", "c", "r")
    await g.create("a", "b", "r")
    assert [(e["target"], e["properties"]) for e in await g.get_relationships("a")] == [("c", {}), ("b", {})]
    assert old == [{"stale": True}, {"w": 1}]


async def test_links_hold_nothing_for_the_collector_until_their_properties_are_read():
    empty = len(gc.get_referents(MemoryGraph()))
    g = MemoryGraph()
    for i in range(1000):
        await g.create("hub", "r%d" % i, "r")
        await g.create("r%d" % i, "hub", "r")
    await g.create("a", "b", "r", {"w": 1})
    assert len(gc.get_referents(g)) == empty + 1
    await g.get_relationships("hub", "incoming")
    await g.traverse("hub", "other")  # a walk that follows none of the links
    assert len(gc.get_referents(g)) == empty + 1
    listed = await g.get_relationships("hub")
    assert len(gc.get_referents(g)) == empty + 1001
    walked = await g.traverse("hub")
    assert [e["properties"] for e in walked] == [{}] * 1000
    assert all(w["properties"] is e["properties"] for w, e in zip(walked, listed))
    assert len(gc.get_referents(g)) == empty + 1001
    assert await g.delete_relationship("hub", "r0")
    assert len(gc.get_referents(g)) == empty + 1000


class Holder:
    pass


@pytest.mark.parametrize("given", [False, True])
async def test_a_cycle_through_a_links_properties_is_collected(given):
    g = MemoryGraph()
    await g.create("a", "b", "r", {"given": True} if given else None)
    props = (await g.traverse("a"))[0]["properties"]
    holder = Holder()
    holder.graph, props["holder"] = g, holder
    gone = weakref.ref(holder)
    del g, props, holder
    gc.collect()
    assert gone() is None


def python_graph_answers(links, deleted):
    """The answers of a graph of `links` (source, target, relationship, properties), `deleted`
    (source, target) removed, as the operations are documented: a plain model to compare with."""
    edges, reverse = {}, {}
    for s, t, r, p in links:
        if (s, t) in deleted:
            continue
        edges.setdefault(s, []).append((t, r, p))
        reverse.setdefault(t, []).append((s, r))

    def traverse(start, relationship, depth):
        out, seen, stack = [], {start}, [[start, edges.get(start, ()), 0, 1]]
        while stack:
            top = stack[-1]
            if top[2] >= len(top[1]):
                stack.pop()
                continue
            target, r, p = top[1][top[2]]
            top[2] += 1
            if (relationship and r != relationship) or target in seen:
                continue
            out.append({"id": target, "relationship": r, "depth": top[3], "properties": p})
            if top[3] + 1 <= depth:
                seen.add(target)
                stack.append([target, edges.get(target, ()), 0, top[3] + 1])
        return out

    def listing(node):
        return ([{"source": node, "target": t, "relationship": r, "properties": p} for t, r, p in edges.get(node, ())]
                + [{"source": s, "target": node, "relationship": r, "properties": {}}
           for s, r in reverse.get(node, ())])
    return traverse, listing


async def test_walks_and_listings_give_the_documented_answers():
    rng = random.Random(7)
    nodes = ["n%d" % i for i in range(60)]
    links = [(rng.choice(nodes), rng.choice(nodes), rng.choice(["r1", "r2"]),
              {"k": i} if i % 3 == 0 else {}) for i in range(600)]
    deleted = {(s, t) for s, t, _, _ in rng.sample(links, 40)}
    g = MemoryGraph()
    for s, t, r, p in links:
        await g.create(s, t, r, p or None)
    for s, t in deleted:
        await g.delete_relationship(s, t)
    traverse, listing = python_graph_answers(links, deleted)
    for node in nodes[:20]:
        for relationship, depth in ((None, 1), ("r1", 3), (None, 10**6)):
            assert await g.traverse(node, relationship, depth) == traverse(node, relationship, depth)
        assert await g.get_relationships(node, "both") == listing(node)


async def test_rehydrate_skips_present_deleted_and_foreign_records():
    g = MemoryGraph()
    assert await g.rehydrate([make("r", related_to=["b", "b"])], tenant="t1") == 1
    await g.create("s", "b", "supports", tenant="t1")
    assert await g.rehydrate([make("s", supports=["b"])], tenant="t1") == 0
    assert await g.rehydrate([make("x", tenant="t2", related_to=["b"]), make("y", is_deleted=True, related_to=["b"])],
                             tenant="t1") == 0

    class Bare:  # only an id: every other attribute is optional
        id = "bare"
        tenant = "t1"
    assert await g.rehydrate([Bare()], tenant="t1") == 0


class Linked(MemoryRecord):
    """A subclass whose links come from a property of its own."""

    @property
    def related_to(self):
        return ["from-subclass"]


class Duck:
    """A stand-in record: plain attributes, no record class."""

    def __init__(self, id, **links):
        self.id, self.tenant, self.is_deleted = id, "t1", False
        self.__dict__.update(links)


class AwaitedCreate(MemoryGraph):
    async def create(self, *args, **kwargs):
        await asyncio.sleep(0)
        return await super().create(*args, **kwargs)


def linked_subclass():
    return Linked(id="s", content="c", memory_type=MemoryType.FACT, tenant="t1", version=1, metadata={},
                  created_at=NOW, updated_at=NOW)


@pytest.mark.parametrize("graph", [MemoryGraph, AwaitedCreate], ids=["built-in create", "own create"])
@pytest.mark.parametrize("record,expected", [
    pytest.param(lambda: make("r", related_to=["a"], contradicts=["b"]), {("a", "related_to"), ("b", "contradicts")},
                 id="record"),
    pytest.param(linked_subclass, {("from-subclass", "related_to")}, id="subclass property"),
    pytest.param(lambda: Duck("d", supports=("a",), derived_from=["b"]), {("a", "supports"), ("b", "derived_from")},
                 id="duck-typed"),
])
async def test_rehydrate_reads_the_links_every_kind_of_record_gives(graph, record, expected):
    g = graph()
    r = record()
    assert await g.rehydrate([r], tenant="t1") == len(expected)
    got = {(e["target"], e["relationship"]) for e in await g.get_relationships(r.id, tenant="t1")}
    assert got == expected


async def test_rehydrate_reads_a_patched_link_field():
    with mock.patch.object(MemoryRecord, "supports", new=property(lambda self: ["patched"])):
        g = MemoryGraph()
        assert await g.rehydrate([make("p")], tenant="t1") == 1
    assert [e["target"] for e in await g.get_relationships("p", tenant="t1")] == ["patched"]


async def test_ensure_rehydrated_once_per_namespace_and_never_default():
    assert await MemoryGraph().ensure_rehydrated("__default__") == 0  # no source: nothing resolved
    source = Source([make("a", related_to=["b"], supports=["c"]), make("z", tenant="t2", related_to=["y"])])
    g = MemoryGraph(source)
    assert await g.ensure_rehydrated() == 0 and source.calls == []
    results = await asyncio.gather(g.ensure_rehydrated("t1"), g.ensure_rehydrated("t1"))
    assert sorted(results) == [0, 2] and source.calls == ["t1"]
    assert await g.ensure_rehydrated("t1") == 0 and source.calls == ["t1"]


async def test_failed_rehydration_is_logged_and_retried(caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.memory.graph")
    source = Source([make("a", related_to=["b"])], fail=1)
    g = MemoryGraph(source)
    assert await g.traverse("a", tenant="t1") == []
    [rec] = caplog.records
    assert rec.getMessage() == "memory graph rehydration failed; traversal continues with this process's edges only"
    assert rec.tenant == "t1" and rec.exc_info[0] is ConnectionError
    assert [e["id"] for e in await g.traverse("a", tenant="t1")] == ["b"]
    assert source.calls == ["t1", "t1"]


async def test_rehydration_lets_cancellation_through():
    entered = asyncio.Event()

    class Slow:
        async def __call__(self, tenant):
            entered.set()
            await asyncio.Event().wait()

    g = MemoryGraph(Slow())
    task = asyncio.ensure_future(g.traverse("a", tenant="t1"))
    await entered.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The lock was released: another call can proceed (and fail fast on its own source).
    g2_calls = []

    async def quick(tenant):
        g2_calls.append(tenant)
        return []
    assert await MemoryGraph(quick).ensure_rehydrated("t1") == 0 and g2_calls == ["t1"]


async def test_store_record_relationships():
    g = MemoryGraph()
    rec = make("a", related_to=["b"], contradicts=["c"])
    await g.store_record_relationships(rec)
    await g.store_record_relationships(rec)
    assert g.edge_count == 4
    await g.store_record_relationships(make("n", tenant=None, derived_from=["m"]))
    assert [e["id"] for e in await g.traverse("n")] == ["m"]
    # Depth 1 lists every link of the start, duplicates included.
    assert [e["relationship"] for e in await g.traverse("a", tenant="t1")] == ["related_to", "contradicts"] * 2


async def test_traversal_order_and_depths():
    g = MemoryGraph()
    await g.create("A", "B", "related_to")
    await g.create("B", "C", "related_to")
    assert [(e["id"], e["depth"]) for e in await g.traverse("A")] == [("B", 1)]
    assert [(e["id"], e["depth"]) for e in await g.traverse("A", depth=2)] == [("B", 1), ("C", 2)]
    await g.create("A", "C", "related_to")
    assert [(e["id"], e["depth"]) for e in await g.traverse("A", depth=2)] == [("B", 1), ("C", 2), ("C", 1)]
    assert await g.traverse("A", depth=0) == []

    two = MemoryGraph()
    await two.create("A", "B", "related_to")
    await two.create("A", "B", "supports")
    assert [e["relationship"] for e in await two.traverse("A")] == ["related_to", "supports"]
    assert [e["relationship"] for e in await two.traverse("A", depth=2)] == ["related_to"]

    cycle = MemoryGraph()
    await cycle.create("A", "B", "r")
    await cycle.create("B", "A", "r")
    await cycle.create("A", "A", "r")
    assert [e["id"] for e in await cycle.traverse("A", depth=3)] == ["B"]


async def test_relationship_filter_and_long_chains():
    g = MemoryGraph()
    await g.create("A", "B", "supports")
    await g.create("B", "C", "related_to")
    await g.create("B", "D", "supports")
    assert [e["id"] for e in await g.traverse("A", "", depth=3)] == ["B", "C", "D"]
    assert [e["id"] for e in await g.traverse("A", "supports", depth=3)] == ["B", "D"]
    chain = MemoryGraph()
    for i in range(50_000):
        await chain.create(str(i), str(i + 1), "next")
    walked = await chain.traverse("0", depth=10**9)
    assert len(walked) == 50_000 and walked[-1]["depth"] == 50_000


async def test_get_relationships_directions():
    g = MemoryGraph()
    props = {"k": "v"}
    await g.create("A", "B", "r1", props)
    await g.create("C", "A", "r2", {"ignored": True})
    both = await g.get_relationships("A", "both")
    assert both == [{"source": "A", "target": "B", "relationship": "r1", "properties": {"k": "v"}},
                    {"source": "C", "target": "A", "relationship": "r2", "properties": {}}]
    assert both[0]["properties"] is props
    assert list(both[0]) == ["source", "target", "relationship", "properties"]
    assert await g.get_relationships("A", "Outgoing") == [] and await g.get_relationships("A", "sideways") == []
    assert [e["target"] for e in await g.get_relationships("A", "incoming")] == ["A"]


async def test_delete_relationship():
    g = MemoryGraph()
    await g.create("A", "B", "related_to")
    await g.create("A", "B", "supports")
    await g.create("A", "B", "supports")
    assert await g.delete_relationship("A", "B", "") is False
    assert await g.delete_relationship("A", "B", "supports") is True
    assert g.edge_count == 1
    assert await g.delete_relationship("A", "B") is True and await g.delete_relationship("A", "B") is False
    assert (g.edge_count, g.node_count) == (0, 2)
    assert await g.get_relationships("A", "both") == []


async def test_deletion_before_rehydration_and_rebuild():
    source = Source([make("A", related_to=["B"])])
    g = MemoryGraph(source)
    assert await g.delete_relationship("A", "B", tenant="t1") is False
    links = await g.get_relationships("A", "both", tenant="t1")
    assert len(links) == 1
    for link in links:
        assert await g.delete_relationship(link["source"], link["target"], link["relationship"], tenant="t1")
    assert await g.traverse("A", tenant="t1") == []


async def test_detect_contradictions():
    contradiction.set_negation_vocabulary(["not"])
    try:
        g = MemoryGraph()
        r = make("R", content="the cache is warm")
        await g.create("R", "X", "contradicts")
        await g.create("R", "X", "related_to")
        await g.create("Q", "R", "contradicts")
        existing = [r, make("X", content="the cache is not warm"), make("Y", content="unrelated words here")]
        found = await g.detect_contradictions(r, existing)
        assert found == [
            {"type": "explicit", "source": "R", "target": "X", "confidence": 1.0},
            {"type": "content_based", "source": "R", "target": "X", "confidence": 0.7,
             "shared_words": ["cache", "is", "the", "warm"], "reason": "negation detected", "method": "lexical",
             "opposition": True}]
    finally:
        contradiction.set_negation_vocabulary(None)


async def test_cross_tenant_isolation():
    """Two tenants, two users each, the same ids in both: no traversal, listing, deletion or
    rehydration of one tenant reads or changes the other's links."""
    stored = [make("m1", tenant=t, user_id=u, related_to=["m2"]) for t in ("acme", "globex") for u in ("u1",)]
    stored += [make("m2", tenant=t, user_id="u2", supports=["m1"]) for t in ("acme", "globex")]
    source = Source(stored)
    g = MemoryGraph(source)
    await g.create("m1", "secret", "related_to", tenant="globex")
    acme = await g.traverse("m1", depth=3, tenant="acme")
    assert [e["id"] for e in acme] == ["m2"]
    assert source.calls == ["acme"]
    assert await g.delete_relationship("m1", "secret", tenant="acme") is False
    assert [e["target"] for e in await g.get_relationships("m1", tenant="globex")] == ["secret", "m2"]
    await g.delete_relationship("m1", "m2", tenant="acme")
    assert [e["target"] for e in await g.get_relationships("m1", tenant="globex")] == ["secret", "m2"]
    assert await g.get_relationships("m1", tenant="acme") == []
    assert await g.traverse("m1") == [] and await g.get_relationships("m2", "both") == []


async def test_type_errors_name_the_argument():
    with pytest.raises(TypeError, match="source must be str"):
        await MemoryGraph().create(1, "b", "r")


def recording_graph(*names):
    """A MemoryGraph subclass whose `names` record each call in `calls` and call super()."""

    def override(name):
        async def method(self, *args, **kwargs):
            self.calls.append(name)
            return await getattr(super(Recording, self), name)(*args, **kwargs)

        return method

    Recording = type("RecordingGraph", (MemoryGraph,), {name: override(name) for name in names})
    return Recording


STORED = [make("a", related_to=["b"]), make("b", contradicts=["c"]), make("c")]


@pytest.mark.parametrize(
    "call, overridden, reached",
    [
        (lambda g: g.traverse("a", depth=2, tenant="t1"), ("ensure_rehydrated", "rehydrate"),
         ["ensure_rehydrated", "rehydrate"]),
        (lambda g: g.get_relationships("b", "both", tenant="t1"), ("ensure_rehydrated",), ["ensure_rehydrated"]),
        (lambda g: g.find_related(make("a"), max_depth=2, tenant="t1"), ("traverse", "ensure_rehydrated"),
         ["traverse", "ensure_rehydrated"]),
        (lambda g: g.detect_contradictions(make("b"), [], tenant="t1"), ("get_relationships", "rehydrate"),
         ["get_relationships", "rehydrate"]),
        (lambda g: g.traverse("a", depth=2, tenant="t1"), ("create",), ["create", "create"]),
        (lambda g: g.store_record_relationships(make("x", supports=["a", "b"]), tenant="t1"), ("create",),
         ["create", "create"]),
    ],
    ids=["traverse", "get_relationships", "find_related", "detect_contradictions", "rehydrate-create",
         "store-create"],
)
async def test_operations_reach_a_subclasss_own_operations(call, overridden, reached):
    builtin = MemoryGraph(record_source=Source(STORED))
    expected = await call(builtin)
    graph = recording_graph(*overridden)(record_source=Source(STORED))
    graph.calls = []
    assert await call(graph) == expected
    assert graph.calls == reached
    assert (graph.edge_count, graph.node_count) == (builtin.edge_count, builtin.node_count) != (0, 0)


@pytest.mark.parametrize("listing", ["traverse", "get_relationships"])
async def test_a_long_walk_follows_the_links_other_tasks_change_while_it_runs(listing):
    # A chain of 50,000 links (and a hub linking to each record) is walked a slice of the loop at a
    # time. Meanwhile another task cuts the chain (and the hub's last link) far ahead and adds links
    # elsewhere, growing the index: the walk meets each list as it is when it reaches it.
    g = MemoryGraph()
    n = 50_000
    for i in range(n):
        await g.create("r%d" % i, "r%d" % (i + 1), "next")
        await g.create("hub", "r%d" % i, "next")
    state = {"runs": 0, "done": False}

    async def change():
        while not state["done"]:
            state["runs"] += 1
            if state["runs"] == 1:  # the walk's first pass
                assert await g.delete_relationship("r%d" % (n - 100), "r%d" % (n - 99))
                assert await g.delete_relationship("hub", "r%d" % (n - 1))
            await g.create("new%d" % state["runs"], "elsewhere", "next")
            await asyncio.sleep(0)

    changing = asyncio.ensure_future(change())  # runs from the walk's first pass on
    if listing == "traverse":
        got = [e["id"] for e in await g.traverse("r0", depth=10**9)]
        expected = ["r%d" % i for i in range(1, n - 99)]
    else:
        got = [e["target"] for e in await g.get_relationships("hub", "outgoing")]
        expected = ["r%d" % i for i in range(n - 1)]
    state["done"] = True
    await changing
    assert state["runs"] > 1  # the other task ran while the walk did
    assert got == expected


async def test_deleting_links_whose_properties_run_code_when_let_go():
    # A deleted link's properties are let go once the lists are filtered: a finaliser that links the
    # same records again finds them whole, and its link stays.
    g = MemoryGraph()

    def run_now(coro):
        with pytest.raises(StopIteration):
            coro.send(None)

    class Fights(dict):
        def __del__(self):
            run_now(g.create("A", "B", "again"))

    for i in range(100):
        await g.create("A", "B" if i % 2 else "C", "r", Fights(n=i))
    assert await g.delete_relationship("A", "B", "r") is True
    assert [(e["target"], e["relationship"]) for e in await g.get_relationships("A")] == \
        [("C", "r")] * 50 + [("B", "again")] * 50
    assert [e["relationship"] for e in await g.get_relationships("B", "incoming")] == ["again"] * 50
    assert await g.delete_relationship("A", "B", "again") is True and g.edge_count == 50


RELINKED_MID_WALK = r"""
import asyncio, gc, sys
from quarlo.memory.graph import MemoryGraph
KIND = sys.argv[1]
GIVEN = sys.argv[2] == "given"  # else the hub's links have no properties: a read makes their dicts
graph = MemoryGraph()
names = set()

def now(coro):
    try:
        coro.send(None)
    except StopIteration:
        return
    raise AssertionError("create suspended")

def link(name):
    names.add(name)
    now(graph.create("hub", name, "supports", {"k": name} if GIVEN else None))
    now(graph.create(name, "hub", "supports"))

left = [400]
class Relinker:
    # A cycle with a finaliser: a collection frees it, and its finaliser adds links to and from the
    # hub (so the hub's lists grow and move) and leaves another such cycle for the next collection.
    def __init__(self):
        self.me = self
    def __del__(self):
        if left[0] > 0:
            left[0] -= 1
            for j in range(32):
                link("added while walking %d-%d" % (left[0], j))
            Relinker()

for i in range(300):
    link("linked before the walk %d" % i)

async def main():
    Relinker()
    gc.set_threshold(1)  # a collection at almost every dict the call makes
    if KIND == "traverse":
        got = await graph.traverse("hub", depth=1)
        entries = [(e["id"], e["relationship"], e["properties"], {"k": e["id"]} if GIVEN else {}) for e in got]
    else:
        got = await graph.get_relationships("hub", KIND)
        other = "target" if KIND == "outgoing" else "source"
        kept = KIND == "outgoing" and GIVEN
        entries = [(e[other], e["relationship"], e["properties"], {"k": e[other]} if kept else {}) for e in got]
    gc.set_threshold(700)
    assert left[0] < 390 and len(got) >= 300, (left, len(got))
    for name, relationship, properties, expected in entries:
        assert name in names and relationship == "supports" and properties == expected, (name, properties)
    print("ok")

asyncio.run(main())
"""


@pytest.mark.parametrize("kind, properties", [("traverse", "given"), ("outgoing", "given"), ("incoming", "given"),
                                              ("traverse", "none"), ("outgoing", "none")])
def test_a_walk_reads_each_link_whole_though_finalisers_relink_the_graph(kind, properties):
    """Making an entry may start a collection whose finalisers add links to the list being read (it
    grows and moves): each entry still gives one link as it was. In a child: reading the moved list
    crashed the interpreter."""
    done = subprocess.run([sys.executable, "-c", RELINKED_MID_WALK, kind, properties], capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr[-2000:]
