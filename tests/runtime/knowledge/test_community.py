import json
import logging
import re
import sqlite3

import pytest

from quarlo.runtime.knowledge import community as community_pkg
from quarlo.runtime.knowledge.community.detector import (
    CommunityDetector,
    CommunityHierarchy,
    LouvainCommunityDetector,
)
from quarlo.runtime.knowledge.community.reporter import _LEAF_PROMPT, CommunityReporter
from quarlo.runtime.knowledge.community.store import (
    Community,
    CommunityReport,
    CommunityStore,
    InMemoryCommunityStore,
)
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore, _communities_path, _dump_ids
from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore


@pytest.fixture(params=["memory", "sqlite"])
def store(request, tmp_path):
    if request.param == "memory":
        yield InMemoryCommunityStore()
    else:
        s = SqliteCommunityStore(str(tmp_path / "graph_communities.db"))
        yield s
        s.close()


def test_records():
    a = Community("c", 0)
    a.member_entity_ids.add("x")
    assert Community("c", 0).member_entity_ids == set() and Community("c", 0).parent_id is None
    assert Community("c", 0, {"a", "b"}) == Community("c", 0, {"b", "a"})
    assert Community("c", 0, parent_id="p") != Community("c", 0)
    assert CommunityReport("c", 0) == CommunityReport("c", 0, "", "", 0.0)
    assert community_pkg.__all__ == []

    class Five(CommunityStore):
        async def upsert_community(self, community, *, tenant=None): ...
        async def communities(self, level, *, tenant=None): ...
        async def all_communities(self, *, tenant=None): ...
        async def upsert_report(self, report, *, tenant=None): ...
        async def report(self, community_id, *, tenant=None): ...

    with pytest.raises(TypeError):
        Five()


async def test_orders_views_and_replacement(store):
    assert await store.communities(1) == [] and await store.community_by_id("x") is None and await store.report("x") is None
    for cid in ("c10", "c2", "c1"):
        await store.upsert_community(Community(cid, 1, {"b", "a"}))
    await store.upsert_community(Community("z", 0))
    await store.upsert_community(Community("y", 2))
    assert [c.id for c in await store.communities(1)] == ["c1", "c10", "c2"]
    assert [c.id for c in await store.all_communities()] == ["z", "c1", "c10", "c2", "y"]
    await store.upsert_community(Community("c1", 1, {"q"}, parent_id="y"))
    got = await store.community.get("c1")
    assert got == Community("c1", 1, {"q"}, parent_id="y")
    assert await store.community.list(1) == await store.communities(1)
    assert await store.community.all() == await store.all_communities()
    await store.community.report.upsert(CommunityReport("ghost", 3, "T", "S", 7))
    assert await store.community.report.get("ghost") == CommunityReport("ghost", 3, "T", "S", 7.0)
    assert await store.report("ghost") == await store.community.report.get("ghost")


async def test_tenants_and_clear(store):
    for tenant in (None, "t1", ""):
        await store.upsert_community(Community("c", 0, {tenant or "none"}), tenant=tenant)
        await store.upsert_report(CommunityReport("c", 0, title=str(tenant)), tenant=tenant)
    assert (await store.community_by_id("c", tenant="t1")).member_entity_ids == {"t1"}
    await store.clear(tenant="t1")
    assert await store.all_communities(tenant="t1") == [] and await store.report("c", tenant="t1") is None
    assert (await store.report("c")).title == "None" and (await store.report("c", tenant="")).title == ""
    await store.clear()
    assert await store.all_communities() == [] and len(await store.all_communities(tenant="")) == 1
    with pytest.raises(ValueError, match="reserved"):
        await store.clear(tenant="__default__")
    with pytest.raises(TypeError):
        await store.communities(0, tenant=5)


@pytest.mark.parametrize("odd", [None, "int_id", "surrogate", "big_level"])
async def test_many_communities_sort_as_python_sorts_them(odd):
    # Thousands of plain keys are sorted without the GIL (str by code point); one key of another kind
    # leaves the whole sort to Python's comparison.
    import random
    r = random.Random(7)
    letters = ["a", "B", "~", "\x00", "\u00e9", "\u4e00", "\uffff", "\U0001F600", "\U0010FFFF"]
    s = InMemoryCommunityStore()
    made = {}
    for i in range(5000):
        cid = "".join(r.choice(letters) for _ in range(r.randrange(4))) + ("" if i % 3 else str(i))
        made[cid] = Community(cid, r.randrange(3))
    if odd == "surrogate":
        made["\ud800x"] = Community("\ud800x", 1)
    if odd == "big_level":
        made["big"] = Community("big", 2 ** 70)
    for c in made.values():
        await s.upsert_community(c)
    if odd == "int_id":
        await s.upsert_community(Community(5, 1))
        with pytest.raises(TypeError, match="'<' not supported"):  # Python's comparison refuses int against str
            await s.all_communities()
        return
    got = await s.all_communities()
    assert [(c.level, c.id) for c in got] == sorted((c.level, c.id) for c in made.values())
    level = await s.communities(1)
    assert [c.id for c in level] == sorted(c.id for c in made.values() if c.level == 1)


@pytest.mark.parametrize("odd", [None, "\ud800"])
async def test_a_large_communitys_prompt_lists_its_entities_sorted_as_python_sorts_them(odd):
    import random
    r = random.Random(5)
    letters = ["a", "B", "\x00", "\u00e9", "\u4e00", "\U0001F600", "\U0010FFFF"]
    members = {"".join(r.choice(letters) for _ in range(r.randrange(1, 5))) for _ in range(6000)}
    if odd:
        members.add(odd)  # a lone surrogate: sorted by Python's comparison

    class Graph:
        async def neighbors(self, entity, depth=1, tenant=None):
            return []

        async def chunks_for_entities(self, weights, tenant=None):
            return {}

    async def lookup(chunk_id, *, tenant=None):
        return None

    prompt = await CommunityReporter(None, Graph(), lookup)._leaf_prompt(Community("c", 0, set(members)), None)
    assert ", ".join(sorted(members)) in prompt


async def test_memory_store_reads_levels_live():
    s = InMemoryCommunityStore()
    c = Community("a", 0)
    await s.upsert_community(c)
    c.level = 1
    assert await s.communities(1) == [c] and await s.communities(0) == []
    assert (await s.communities(1))[0] is c


async def test_sqlite_format_and_reopen(tmp_path):
    path = str(tmp_path / "g_communities.db")
    s = SqliteCommunityStore(path)
    await s.upsert_community(Community("c", 0, {"b", "a", "é\n"}))
    row = sqlite3.connect(path).execute("SELECT members_json, children_json, parent_id FROM communities").fetchone()
    assert row == ('["a", "b", "\\u00e9\\n"]', "[]", None)
    assert row[0] == json.dumps(sorted({"b", "a", "é\n"}))
    assert _dump_ids({"e2", "e1"}) == '["e1", "e2"]'
    s.close()
    assert (await s.community_by_id("c")).member_entity_ids == {"a", "b", "é\n"}
    assert len(await SqliteCommunityStore(path).all_communities()) == 1
    mem = SqliteCommunityStore()
    mem.close()
    with pytest.raises(sqlite3.OperationalError, match="no such table"):
        await mem.all_communities()
    with pytest.raises(sqlite3.OperationalError):
        SqliteCommunityStore(str(tmp_path / "nope" / "x.db"))


@pytest.mark.parametrize("column, stored, fault", [
    ("members_json", "[\"a\", oops", r"has a members_json that is not JSON \(Expecting value: line 1 column 7"),
    ("children_json", "", r"has a children_json that is not JSON \(Expecting value"),
    ("members_json", "{\"a\": 1}", r"has a members_json that holds \{'a': 1\}, not a JSON array of ids"),
    ("members_json", "7", r"has a members_json that holds 7, not a JSON array of ids"),
    ("children_json", "[[\"x\"]]", r"has a children_json that holds \['x'\] among its ids"),
])
async def test_a_bad_stored_row_is_a_database_error_naming_file_and_row(tmp_path, column, stored, fault):
    path = str(tmp_path / "g_communities.db")
    s = SqliteCommunityStore(path)
    await s.upsert_community(Community("good", 0, {"a"}))
    await s.upsert_community(Community("bad", 0, {"a"}))
    with sqlite3.connect(path) as conn:  # another writer leaves a row the store did not write
        conn.execute(f"UPDATE communities SET {column} = ? WHERE id = 'bad'", (stored,))
    named = "^" + re.escape(f"the community store at {path!r}: community 'bad' ") + fault
    for read in (s.community_by_id("bad"), s.communities(0), s.all_communities()):
        with pytest.raises(sqlite3.DatabaseError, match=named) as err:
            await read
        assert not isinstance(err.value, sqlite3.OperationalError)
        assert err.value.__cause__ is None or isinstance(err.value.__cause__, json.JSONDecodeError)
    assert (await s.community_by_id("good")).member_entity_ids == {"a"}


async def test_a_stored_row_nested_deep_is_a_database_error_naming_file_and_row(tmp_path):
    path = str(tmp_path / "g_communities.db")
    s = SqliteCommunityStore(path)
    await s.upsert_community(Community("bad", 0, {"a"}))
    named = "^" + re.escape(f"the community store at {path!r}: community 'bad' has a members_json that ")
    # Another writer's rows: as deep as the reader takes (an id array holding 999 more), then deeper.
    for stored, fault, cause in [
        ("[" * 1000 + "]" * 1000, r"holds \[\[\[", type(None)),
        ("[" * 1001 + "]" * 1001, r"does not read \(JSON nested too deeply: arrays and objects nest at most 1000 "
                                  r"levels, and level 1001 opens at line 1 column 1001 \(char 1000\)\)$", RecursionError),
    ]:
        with sqlite3.connect(path) as conn:
            conn.execute("UPDATE communities SET members_json = ? WHERE id = 'bad'", (stored,))
        for read in (s.community_by_id("bad"), s.communities(0), s.all_communities()):
            with pytest.raises(sqlite3.DatabaseError, match=named + fault) as err:
                await read
            assert type(err.value.__cause__) is cause
    s.close()


def levels(h):
    return [dict(sorted(l.items())) for l in h.levels]


@pytest.mark.parametrize(
    "edges, nodes, kw, expected_levels, expected_parents",
    [
        ([], [], {}, [], {}),
        ([("a", "b", 1.0)], [], {"max_level": 0}, [], {}),
        ([], ["b", "a", "c"], {}, [{"a": "L0_C0", "b": "L0_C1", "c": "L0_C2"}], {}),
        ([("a", "a", 5.0)], ["b"], {}, [{"a": "L0_C0", "b": "L0_C1"}], {}),
        ([("a", "b", 0.0), ("b", "c", 0.0)], [], {}, [{"a": "L0_C0", "b": "L0_C1", "c": "L0_C2"}], {}),
        ([("x", "y", 2.0)], [], {}, [{"x": "L0_C0", "y": "L0_C0"}, {"x": "L1_C0", "y": "L1_C0"}], {"L0_C0": "L1_C0"}),
        ([("x", "y", 2.0)], [], {"max_level": 1}, [{"x": "L0_C0", "y": "L0_C0"}], {}),
        (
            [("a", "b", 1.0), ("c", "d", 1.0), ("x", "b", 1.0), ("x", "c", 1.0)],
            [],
            {"max_level": 1},
            [{"a": "L0_C0", "b": "L0_C0", "x": "L0_C0", "c": "L0_C1", "d": "L0_C1"}],
            {},
        ),
    ],
)
def test_louvain_edge_cases(edges, nodes, kw, expected_levels, expected_parents):
    h = LouvainCommunityDetector().detect(edges, nodes, **kw)
    assert levels(h) == [dict(sorted(l.items())) for l in expected_levels]
    assert h.parents == expected_parents
    assert isinstance(h, CommunityHierarchy) and isinstance(LouvainCommunityDetector(), CommunityDetector)


def twelve_triangles():
    edges = []
    for i in range(12):
        a, b, c = (f"n{i:02d}{x}" for x in "abc")
        edges += [(a, b, 1.0), (b, c, 1.0), (a, c, 1.0), (c, f"n{(i + 1) % 12:02d}a", 0.2)]
    return edges


def test_louvain_text_order_of_super_nodes():
    h = LouvainCommunityDetector().detect(twelve_triangles(), [])
    assert len(h.levels) == 2
    assert h.levels[0]["n05b"] == "L0_C5"
    expected = {f"L0_C{i}": f"L1_C{j}" for j, i in enumerate(sorted(range(12), key=lambda k: f"c{k}"))}
    assert h.parents == expected


def test_louvain_two_triangles_with_isolated_node_and_directions():
    edges = [("a", "b", 1), ("b", "c", 1), ("a", "c", 1), ("d", "e", 1), ("e", "f", 1), ("d", "f", 1), ("c", "d", 0.1)]
    h = LouvainCommunityDetector().detect(edges, ["q", "q", "a"])
    assert h.levels[0] == {**{n: "L0_C0" for n in "abc"}, **{n: "L0_C1" for n in "def"}, "q": "L0_C2"}
    assert h.parents == {"L0_C0": "L1_C0", "L0_C1": "L1_C1", "L0_C2": "L1_C2"}
    flipped = LouvainCommunityDetector().detect([(t, s, w) for s, t, w in reversed(edges)], ["q"])
    assert flipped == h
    assert LouvainCommunityDetector._one_level({}) == {}
    assert LouvainCommunityDetector().detect([("a", "b", 1.0), ("b", "a", 2.0)], []) == LouvainCommunityDetector().detect(
        [("a", "b", 3.0)], [])



@pytest.mark.parametrize("missing", ["b", ("x", "y")])
def test_one_level_names_a_neighbour_that_is_no_node(missing):
    with pytest.raises(KeyError) as info:
        LouvainCommunityDetector._one_level({"a": {missing: 1.0}})
    assert info.value.args == (missing,)


class Fussy(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise LookupError("no comparing " + str.__str__(self))


def test_one_level_finds_neighbours_as_a_dict_does():
    # Neighbours are found by hash and ==, the caller's == included: an equal str subclass is the
    # node, and an == that raises raises out of the call.
    class Same(str):
        pass

    adj = {"a": {"b": 1.0}, "b": {"a": 1.0}, "c": {}}
    plain = LouvainCommunityDetector._one_level(adj)
    assert LouvainCommunityDetector._one_level({"a": {Same("b"): 1.0}, "b": {Same("a"): 1.0}, "c": {}}) == plain
    with pytest.raises(LookupError, match="no comparing b"):
        LouvainCommunityDetector._one_level({"a": {Fussy("b"): 1.0}, "b": {}})


ROOM_CHILD = r"""
import gc
from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector

def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmPeak:"):
            return int(line.split()[1]) / 1024

# 1,000 nodes, 4,000,000 edges (100,000 pairs named 40 times each).
nodes = ["n%d" % i for i in range(1000)]
edges = [(nodes[i], nodes[(i * 7 + j) % 1000], 1.0) for i in range(1000) for j in range(1, 101)] * 40
detector = LouvainCommunityDetector()
for _ in range(2):
    want = detector.detect(iter(edges), nodes)  # takes no room ahead: the process's peak with the call's own
gc.collect()
before = peak()
got = detector.detect(edges, nodes)
assert got == want
print(peak() - before)
"""


def test_a_dense_graph_takes_room_for_its_ids_not_its_edges():
    # A graph of few ids named by many edges: a list of edges takes no more address space than the
    # same edges read one at a time (no room taken ahead for two new ids an edge: 192 MB here).
    # One allocator arena in the child: a pool thread's first allocation would otherwise reserve an
    # arena of its own (64 MB of address space) whenever the machine's load puts it there first.
    import os
    import subprocess
    import sys

    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    done = subprocess.run([sys.executable, "-c", ROOM_CHILD], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    assert float(done.stdout) < 24, done.stdout


def test_louvain_is_deterministic_across_runs():
    import random

    rng = random.Random(7)
    edges = [(f"v{rng.randrange(300)}", f"v{rng.randrange(300)}", rng.random()) for _ in range(1500)]
    first = LouvainCommunityDetector().detect(edges, [])
    for _ in range(3):
        assert LouvainCommunityDetector().detect(edges, []) == first
    assert len(first.levels) >= 2


class Scripted:
    def __init__(self, *replies):
        self.replies = list(replies)
        self.prompts = []

    async def complete(self, prompt, **kw):
        assert not kw
        self.prompts.append(prompt)
        r = self.replies.pop(0)
        if isinstance(r, BaseException):
            raise r
        return r


class Chunk:
    def __init__(self, content):
        self.content = content


async def reporter_graph():
    g = InMemoryGraphStore()
    for n in ("a", "b", "x"):
        await g.upsert_entity(n)
    await g.upsert_relation("a", "b", "r")
    await g.upsert_relation("a", "x", "r")
    for cid in ("k1", "k2", "k3"):
        await g.add_membership("a", cid)
    return g


async def test_leaf_prompt_excerpts_and_relations():
    chunks = {"k1": Chunk("x" * 1500), "k2": Chunk("y" * 600), "k3": Chunk("z" * 100)}
    looked = []

    async def lookup(cid, *, tenant):
        looked.append((cid, tenant))
        return chunks.get(cid)

    provider = Scripted(json.dumps({"title": "  T  ", "summary": " s ", "rank": "7"}))
    store = InMemoryCommunityStore()
    r = CommunityReporter(provider, await reporter_graph(), lookup)
    await r.generate([Community("L0_C0", 0, {"b", "a"})], store)
    text = ("x" * 1500 + "\n" + "y" * 600)[:2000]
    assert provider.prompts == [_LEAF_PROMPT.format(entities="a, b", relations="a -> b", text=text)]
    assert looked == [("k1", None), ("k2", None)]
    assert await store.report("L0_C0") == CommunityReport("L0_C0", 0, "T", " s ", 7.0)


async def test_generate_order_rollup_and_failures(caplog):
    caplog.set_level(logging.WARNING, "quarlo.runtime.knowledge.community.reporter")

    async def lookup(cid, *, tenant):
        return None

    replies = [
        json.dumps({"title": "Leaf", "summary": "one"}),
        "```json\n{}\n```",
        json.dumps({"rank": 42}),
        json.dumps([1]),
    ]
    provider = Scripted(*replies)
    store = InMemoryCommunityStore()
    comms = [
        Community("P2", 2, child_ids={"P1"}),
        Community("L1", 0, {"d", "b", "a", "c"}),
        Community("P1", 1, child_ids={"L2", "L1"}),
        Community("L2", 0),
    ]
    await CommunityReporter(provider, InMemoryGraphStore(), lookup).generate(comms, store, tenant="t")
    assert (await store.report("L1", tenant="t")).title == "Leaf"
    assert await store.report("L2", tenant="t") == CommunityReport("L2", 0, "L2", "", 0.0)
    assert "Entities: \nRelations: (none)\nText excerpts:\n(none)" in provider.prompts[1]
    assert provider.prompts[2].endswith("Child reports:\n- Leaf: one\n- L2: ")
    assert await store.report("P1", tenant="t") == CommunityReport("P1", 1, "P1", "", 42.0)
    assert (await store.report("P2", tenant="t")).title == "P2"
    warnings = [x for x in caplog.records if x.name == "quarlo.runtime.knowledge.community.reporter"]
    assert [w.getMessage() for w in warnings] == ["community report failed; minimal report"] * 2
    assert all(w.exc_info for w in warnings)
    assert (await store.report("L1", tenant="t")).title == "Leaf"
    fallback = CommunityReporter(None, None, None)._fallback_title(Community("id", 0, {"d", "b", "a", "c"}))
    assert fallback == "a, b, c"


def reference_one_level(adj):
    """The local moving of one level, written out in Python step by step."""
    nodes = sorted(adj)
    links = 0.0
    for n in nodes:
        for w in adj[n].values():
            links += w
    if links == 0:
        return {n: i for i, n in enumerate(nodes)}
    two_m = links
    k = {}
    for n in nodes:
        d = 0.0
        for w in adj[n].values():
            d += w
        k[n] = d
    com = {n: n for n in nodes}
    sigma = {n: k[n] for n in nodes}
    improved = True
    while improved:
        improved = False
        for n in nodes:
            n_com, k_i = com[n], k[n]
            nbcom = {}
            for nb, w in adj[n].items():
                if nb == n:
                    continue
                nbcom[com[nb]] = nbcom.get(com[nb], 0.0) + w
            sigma[n_com] -= k_i
            best, best_gain = n_com, nbcom.get(n_com, 0.0) - sigma[n_com] * k_i / two_m
            for c in sorted(nbcom):
                gain = nbcom[c] - sigma[c] * k_i / two_m
                if gain > best_gain:
                    best, best_gain = c, gain
            sigma[best] += k_i
            if best != n_com:
                com[n] = best
                improved = True
    smallest = {}
    for n in nodes:
        smallest.setdefault(com[n], n)
    labels = {c: i for i, c in enumerate(sorted(smallest, key=lambda c: smallest[c]))}
    return {n: labels[com[n]] for n in nodes}


def reference_detect(edges, nodes, max_level=3):
    adj = {}
    node_set = set(nodes)
    for s, t, w in edges:
        node_set.update((s, t))
        if s == t:
            continue
        adj.setdefault(s, {}).setdefault(t, 0.0)
        adj[s][t] += w
        adj.setdefault(t, {}).setdefault(s, 0.0)
        adj[t][s] += w
    node_list = sorted(node_set)
    levels, parents = [], {}
    if not node_list:
        return levels, parents
    cur = {n: dict(adj.get(n, {})) for n in node_list}
    o2s = {n: n for n in node_list}
    for level in range(max_level):
        part = reference_one_level(cur)
        level_map = {o: f"L{level}_C{part[o2s[o]]}" for o in o2s}
        levels.append(level_map)
        if level > 0:
            for o in o2s:
                parents[levels[level - 1][o]] = level_map[o]
        if len(set(part.values())) == len(cur):
            break
        label = {sup: f"c{part[sup]}" for sup in cur}
        new = {}
        for sup, nbrs in cur.items():
            cs = label[sup]
            new.setdefault(cs, {})
            for nb, w in nbrs.items():
                new[cs][label[nb]] = new[cs].get(label[nb], 0.0) + w
        cur = {c: dict(v) for c, v in new.items()}
        o2s = {o: label[s] for o, s in o2s.items()}
    return levels, parents


@pytest.mark.parametrize("seed, nodes, edges", [(7, 300, 1500), (11, 2000, 6000), (3, 60, 400)])
def test_louvain_matches_the_algorithm_written_in_python(seed, nodes, edges):
    import random

    rng = random.Random(seed)
    graph = [(f"v{rng.randrange(nodes)}", f"v{rng.randrange(nodes)}", round(rng.random(), 3)) for _ in range(edges)]
    h = LouvainCommunityDetector().detect(graph, ["isolated"])
    levels_ref, parents_ref = reference_detect(graph, ["isolated"])
    assert h.levels == levels_ref and h.parents == parents_ref
    adj = {}
    for s, t, w in graph:
        if s != t:
            adj.setdefault(s, {})[t] = adj.get(s, {}).get(t, 0.0) + w
            adj.setdefault(t, {})[s] = adj.get(t, {}).get(s, 0.0) + w
    assert LouvainCommunityDetector._one_level(adj) == reference_one_level(adj)


def _weighted_graph(seed, nodes, edges, weight):
    import random

    rng = random.Random(seed)
    graph = [(f"v{rng.randrange(nodes)}", f"v{rng.randrange(nodes)}", weight(rng)) for _ in range(edges)]
    if seed % 2:
        # A hub, repeated edges and self loops.
        graph += [("hub", f"v{i}", weight(rng)) for i in range(0, nodes, 3)] + graph[:200] + [("v1", "v1", weight(rng))]
    return graph


def _planted(seed, groups, size, weight):
    # Dense groups loosely joined: moves into large communities, whose marks reach much of the graph.
    import random

    rng = random.Random(seed)
    graph = []
    for g in range(groups):
        members = [f"g{g}m{i}" for i in range(size)]
        graph += [(rng.choice(members), rng.choice(members), weight(rng)) for _ in range(size * 4)]
    graph += [(f"g{rng.randrange(groups)}m0", f"g{rng.randrange(groups)}m1", weight(rng)) for _ in range(groups * 3)]
    return graph


# Weights whose sums are exact (whole numbers, quarters, some negative) and one kind whose sums round.
WEIGHTS = {
    "ones": lambda rng: 1.0,
    "whole": lambda rng: float(rng.randrange(1, 6)),
    "quarters": lambda rng: rng.randrange(1, 12) / 4,
    "signed": lambda rng: rng.choice([1.0, 2.0, 3.0, -1.0]),
    "huge": lambda rng: float(rng.randrange(1, 4)) * 2.0 ** 60,
    "rounding": lambda rng: rng.choice([0.1, 0.3, 1.0]),
}


@pytest.mark.parametrize("weights", sorted(WEIGHTS))
@pytest.mark.parametrize("seed, make", [(1, lambda w: _weighted_graph(1, 2500, 7500, w)),
                                        (2, lambda w: _weighted_graph(2, 800, 1600, w)),
                                        (3, lambda w: _planted(3, 30, 60, w))])
def test_louvain_matches_the_algorithm_written_in_python_for_every_kind_of_weight(weights, seed, make):
    graph = make(WEIGHTS[weights])
    h = LouvainCommunityDetector().detect(graph, ["isolated"], max_level=4)
    assert (h.levels, h.parents) == reference_detect(graph, ["isolated"], max_level=4)


def test_louvain_with_hubs_and_self_loops_matches_the_algorithm_written_in_python():
    # Heavy-tailed degrees: two hubs joined to most nodes, repeated edges, and self loops in the
    # one-level input (which count in a node's degree but are never a move).
    import random

    rng = random.Random(5)
    graph = [(f"v{rng.randrange(400)}", f"v{rng.randrange(400)}", round(rng.random(), 2)) for _ in range(900)]
    graph += [(hub, f"v{i}", 0.5 + (i % 3)) for hub in ("hub", "v7") for i in range(0, 400, 2 if hub == "hub" else 3)]
    graph += graph[:50]
    h = LouvainCommunityDetector().detect(graph, [])
    assert (h.levels, h.parents) == reference_detect(graph, [])
    adj = {}
    for s, t, w in graph + [("hub", "hub", 4.0), ("v3", "v3", 1.5)]:
        adj.setdefault(s, {})[t] = adj.get(s, {}).get(t, 0.0) + w
        if s != t:
            adj.setdefault(t, {})[s] = adj.get(t, {}).get(s, 0.0) + w
    assert LouvainCommunityDetector._one_level(adj) == reference_one_level(adj)


def test_louvain_golden_result_on_every_interpreter():
    import hashlib
    import json
    import random

    rng = random.Random(7)
    edges = [(f"v{rng.randrange(300)}", f"v{rng.randrange(300)}", rng.random()) for _ in range(1500)]
    h = LouvainCommunityDetector().detect(edges, [])
    digest = hashlib.sha256(json.dumps([h.levels, h.parents], sort_keys=True).encode()).hexdigest()
    assert digest == "9a3751b8b4bc5570f8e865f82ec2bb9adb610b8de70c6cab48e3af04d15477ce"


def test_louvain_large_graph_matches_the_algorithm_written_in_python():
    # Enough edges that neighbour lists, merges and the aggregation are shared out over threads.
    import random

    rng = random.Random(13)
    graph = [(f"v{rng.randrange(3000)}", f"v{rng.randrange(3000)}", round(rng.random(), 3)) for _ in range(40000)]
    graph += [("hub", f"v{i}", 0.25) for i in range(0, 3000, 2)] + graph[:3000]
    h = LouvainCommunityDetector().detect(graph, [])
    assert (h.levels, h.parents) == reference_detect(graph, [])
    assert len(h.levels) == 3 and len(set(h.levels[1].values())) > 10


def test_louvain_large_graph_gives_one_answer_however_its_ids_come():
    # Past the sizes at which the call frees its own storage off the thread: ids listed up front,
    # named only by the edges, or listed by objects of their own that the call alone holds.
    import random

    rng = random.Random(5)
    nodes = [f"n{i}" for i in range(20000)]
    edges = [(nodes[rng.randrange(20000)], nodes[rng.randrange(20000)], 1.0) for _ in range(30000)]
    edges += [(nodes[i], nodes[i + 1], 0.5) for i in range(0, 20000, 2)]  # no node left out of the edges
    detect = LouvainCommunityDetector().detect
    listed = detect(edges, nodes)
    assert len(listed.levels[0]) == 20000
    for other in (detect(edges, nodes[:100]), detect(iter(edges), (Text(n) for n in nodes))):
        assert other.levels == listed.levels and other.parents == listed.parents
        assert [list(level) for level in other.levels] == [list(level) for level in listed.levels]
        assert list(other.parents.items()) == list(listed.parents.items())
    for i, level in enumerate(listed.levels[:-1]):
        named = {c for c in listed.parents if c.startswith(f"L{i}_")}
        assert named == set(level.values())
        assert {listed.parents[c] for c in named} == set(listed.levels[i + 1].values())


def test_a_large_hierarchy_let_go_leaves_whole_what_the_caller_keeps_of_it():
    import copy

    nodes = [f"n{i:06d}" for i in range(70000)]
    edges = [(nodes[i], nodes[i + 1], 1.0) for i in range(0, 70000, 2)]
    detect = LouvainCommunityDetector().detect
    expected = {n: f"L0_C{i // 2}" for i, n in enumerate(nodes)}
    h = detect(edges, nodes)
    levels, first, twin = h.levels, detect(edges, nodes).levels[0], copy.copy(h)
    del h
    assert levels[0] == expected and first == expected and twin.levels[0] == expected
    del twin
    assert levels[0] == expected
    assert detect(edges, nodes).levels[0] == expected  # one let go whole meanwhile


def test_louvain_numbers_nodes_in_code_point_order():
    ids = ["ab", "ab\x00", "ab\x00c", "a", "", "abcdefgh", "abcdefgh\x00", "abcdefghi", "abcdefgg~", "z", "\u00e9",
           "\uffff", "\U0001f600", "\ud800", "\ue000", "n10", "n9", "n100000000", "n10000000"]
    h = LouvainCommunityDetector().detect([], list(reversed(ids)))
    assert h.levels == [{n: f"L0_C{i}" for i, n in enumerate(sorted(ids))}]
    assert list(h.levels[0]) == sorted(ids)


class Text(str):
    pass


class Weight:
    """A weight whose conversion empties the edge list it sits in."""

    def __init__(self, edges):
        self.edges = edges

    def __float__(self):
        self.edges.clear()
        return 2.0


def test_louvain_ids_meet_by_text_whatever_object_holds_it():
    ab = "".join(["a", "b"])  # a distinct object holding "ab"
    surrogate = "x\ud800"
    edges = [("ab", "c", 1.0), (ab, "c", 1.0), (Text("c"), "d", 0.5), (surrogate, "d", 1.0)]
    h = LouvainCommunityDetector().detect((e for e in edges), [Text("ab"), "x\ud800"])
    expected = reference_detect(edges, ["ab", surrogate])
    assert (h.levels, h.parents) == expected
    assert all(type(k) is str for level in h.levels for k in level) and surrogate in h.levels[0]
    edges = [("a", "b", 1.0)]
    edges.append(("b", "c", Weight(edges)))
    edges.append(("c", "d", 1.0))
    assert LouvainCommunityDetector().detect(edges, []).levels[0].keys() == {"a", "b", "c"}


@pytest.mark.parametrize("edges, nodes", [([("a", 5, 1.0)], []), ([], ["a", None]), ([(b"a", "b", 1.0)], [])])
def test_louvain_ids_must_be_str(edges, nodes):
    bad = next(x for x in [*nodes, *(v for e in edges for v in e[:2])] if not isinstance(x, str))
    with pytest.raises(TypeError, match=f"^node id must be str, not {type(bad).__name__}$"):
        LouvainCommunityDetector().detect(edges, nodes)


@pytest.mark.parametrize(
    "graph, expected",
    [
        ("data/graph.db", "data/graph_communities.db"),
        ("graph", "graph_communities"),
        (":memory:", ":memory:_communities"),
        ("a.b/graph", "a.b/graph_communities"),
        ("dir/.hidden", "dir/.hidden_communities"),
        ("dir/.hidden.db", "dir/.hidden_communities.db"),
        ("graph.", "graph._communities"),
        ("x.tar.gz", "x.tar_communities.gz"),
    ],
)
def test_communities_path_beside_the_graph_database(graph, expected):
    assert _communities_path(graph) == expected


@pytest.mark.parametrize("reply", ['{"title": "T", "rank": NaN}', '{"title": "T", "rank": "nan"}',
                                   '{"title": "T", "rank": " NaN "}'], ids=["json-constant", "text", "text-spaced"])
async def test_a_nan_rank_gives_the_minimal_report_which_copies(reply, caplog):
    # NaN is no decimal number and orders no community: the report falls back, and stays one a copy
    # and a pickle take (the rank field refuses NaN).
    import copy
    import pickle

    caplog.set_level(logging.WARNING, "quarlo.runtime.knowledge.community.reporter")

    async def lookup(cid, *, tenant):
        return None

    store = InMemoryCommunityStore()
    await CommunityReporter(Scripted(reply), InMemoryGraphStore(), lookup).generate([Community("L0", 0, {"a"})], store)
    report = await store.report("L0")
    assert report == CommunityReport("L0", 0, "a", "", 0.0)
    assert copy.copy(report) == pickle.loads(pickle.dumps(report)) == report
    assert [r.getMessage() for r in caplog.records if r.name.endswith("reporter")] == [
        "community report failed; minimal report"]
