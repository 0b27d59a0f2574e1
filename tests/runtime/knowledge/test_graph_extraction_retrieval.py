import json
import logging

import pytest

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.graph_extraction import _PROMPT, GraphExtractor, GraphFragment
from quarlo.runtime.knowledge.graph_retrieval import GraphRetriever
from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever


class Scripted:
    """A provider answering each call with the next scripted reply (an exception is raised)."""

    def __init__(self, *replies):
        self.replies = list(replies)
        self.prompts = []

    async def complete(self, prompt, **options):
        assert not options
        self.prompts.append(prompt)
        reply = self.replies.pop(0)
        if isinstance(reply, BaseException):
            raise reply
        return reply


def chunk(cid, content="text", source="s1"):
    return KnowledgeChunk(id=cid, content=content, source_id=source, source_title="T", chunk_index=0, score=0.0)


class Recorder(InMemoryGraphStore):
    def __init__(self, fail_on=None):
        super().__init__()
        self.calls = []
        self.fail_on = fail_on

    async def upsert_entity(self, name, type="UNKNOWN", *, tenant=None):
        self.calls.append(("entity", name, type, tenant))
        return await super().upsert_entity(name, type, tenant=tenant)

    async def add_membership(self, entity_id, chunk_id, *, tenant=None):
        self.calls.append(("member", entity_id, chunk_id, tenant))
        if self.fail_on == "member":
            raise RuntimeError("membership store down")
        await super().add_membership(entity_id, chunk_id, tenant=tenant)

    async def upsert_relation(self, source_id, target_id, type, *, weight=1.0, tenant=None):
        self.calls.append(("relation", source_id, target_id, type, tenant))
        await super().upsert_relation(source_id, target_id, type, weight=weight, tenant=tenant)


def test_prompt_text():
    assert _PROMPT.endswith("No markdown, no prose.\n\nText:\n{text}")
    assert '{{"entities":[{{"name":"...","type":"..."}}]' in _PROMPT


REPLY = json.dumps(
    {
        "entities": [
            {"name": " Paris ", "type": "CITY"},
            {"name": "  "},
            {"name": 42},
            {"name": "Rome", "type": ""},
            "bare",
            {"name": "Paris", "type": " X "},
        ],
        "relations": [
            {"source": "Paris", "target": "Rome"},
            {"source": "Lyon", "target": "Nice", "type": "near"},
            {"source": "", "target": "Rome"},
        ],
    }
)


async def test_extract_chunk_reads_the_reply():
    provider = Scripted(REPLY)
    f = await GraphExtractor(provider).extract_chunk(chunk("c1", "Braces {x} stay"))
    assert provider.prompts[0].endswith("Text:\nBraces {x} stay")
    assert '{"entities":[{"name":"...","type":"..."}]' in provider.prompts[0]
    assert f.entities == [("Paris", "CITY"), ("42", "UNKNOWN"), ("Rome", "UNKNOWN"), ("Paris", " X ")]
    assert f.memberships == [("Paris", "c1"), ("42", "c1"), ("Rome", "c1"), ("Paris", "c1")]
    assert f.relations == [("Paris", "Rome", "related"), ("Lyon", "Nice", "near")]


@pytest.mark.parametrize(
    "reply, warning",
    [
        ("```json\n{}\n```", "graph extraction returned non-JSON"),
        ("Sure: {}", "graph extraction returned non-JSON"),
        ("[1, 2]", None),
        ("{}", None),
        (None, None),
        (RuntimeError("model down"), "graph extraction LLM call failed"),
    ],
)
async def test_bad_replies_give_empty_fragments(reply, warning, caplog):
    caplog.set_level(logging.WARNING, "quarlo.runtime.knowledge.graph_extraction")
    f = await GraphExtractor(Scripted(reply)).extract_chunk(chunk("c1"))
    assert f == GraphFragment()
    messages = [r for r in caplog.records if r.name == "quarlo.runtime.knowledge.graph_extraction"]
    if warning is None:
        assert not messages
    else:
        assert [r.getMessage() for r in messages] == [warning]
        assert messages[0].exc_info is not None


async def test_extract_and_store_writes_in_order_and_counts():
    store = Recorder()
    relations_only = json.dumps({"entities": {"name": "x"}, "relations": [{"source": "A", "target": "B"}]})
    provider = Scripted(REPLY, relations_only, RuntimeError("down"))
    count = await GraphExtractor(provider).extract_and_store([chunk("c1"), chunk("c2"), chunk("c3")], store, tenant="t")
    assert count == 1
    assert store.calls[:4] == [
        ("entity", "Paris", "CITY", "t"),
        ("entity", "42", "UNKNOWN", "t"),
        ("entity", "Rome", "UNKNOWN", "t"),
        ("entity", "Paris", " X ", "t"),
    ]
    assert ("entity", "Lyon", "UNKNOWN", "t") in store.calls
    assert await store.neighbors("a", tenant="t") == [{"id": "b", "hop": 1, "weight": 0.5}]
    assert await store.entity_ids("t") == ["42", "a", "b", "lyon", "nice", "paris", "rome"]
    assert await store.entity_ids() == []
    assert await GraphExtractor(Scripted()).extract_and_store([], store) == 0


async def test_apply_stops_at_a_store_failure():
    store = Recorder(fail_on="member")
    f = GraphFragment(entities=[("A", "T")], memberships=[("A", "c"), ("B", "c")])
    with pytest.raises(RuntimeError, match="membership store down"):
        await GraphExtractor(Scripted()).apply(f, store)
    assert await store.entity_ids() == ["a"]


class Base(KnowledgeRetriever):
    def __init__(self, chunks):
        self.chunks = chunks
        self.calls = []

    @property
    def name(self):
        return "hybrid"

    async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *, tenant):
        self.calls.append((query, filters, tenant))
        return [
            RetrievalCandidate(chunk=c, score=0.9, source=sources[0], strategy="hybrid", breakdown={"bm25": 0.9})
            for c in self.chunks
        ]


async def graph_fixture(tenant=None):
    store = InMemoryGraphStore()
    for name in ("Paris", "Rome", "Lyon"):
        await store.upsert_entity(name, tenant=tenant)
    await store.upsert_relation("paris", "lyon", "near", tenant=tenant)
    await store.add_membership("paris", "B", tenant=tenant)
    await store.add_membership("lyon", "C", tenant=tenant)
    await store.add_membership("rome", "D", tenant=tenant)
    return store


def lookup_from(chunks, default_only=()):
    calls = []

    async def lookup(chunk_id, *, tenant):
        calls.append((chunk_id, tenant))
        if chunk_id in default_only and tenant is not None:
            return None
        return chunks.get(chunk_id)

    lookup.calls = calls
    return lookup


ENTITIES = json.dumps({"entities": [{"name": " Paris "}, {"name": ""}, {}, "x", {"name": "Nowhere"}]})


async def test_graph_leg_fuses_by_reciprocal_rank():
    chunks = {k: chunk(k, source="s1" if k != "C" else "elsewhere") for k in "ABCD"}
    base = Base([chunks["A"], chunks["B"]])
    store = await graph_fixture()
    src = KnowledgeSource(id="s1", title="S", description="", provider="p", chunk_count=1, last_updated=None)
    r = GraphRetriever(base, store, Scripted(ENTITIES), lookup_from(chunks))
    assert isinstance(r, KnowledgeRetriever) and r.name == "graph"
    out = await r.retrieve("q", None, [src], 10, 0.5, {"f": 1}, tenant=None)
    assert [c.chunk.id for c in out] == ["B", "A", "C"]
    assert out[0].score == pytest.approx(1 / 62 + 1 / 61)
    assert out[0].breakdown == {"bm25": 0.9, "graph": 1.0}
    assert out[0].strategy == "hybrid"
    assert out[2].strategy == "graph" and out[2].breakdown == {"graph": 0.5}
    assert out[2].source.id == "elsewhere" and out[2].source.provider == "unknown"
    assert base.calls == [("q", {"f": 1}, None)]


@pytest.mark.parametrize(
    "reply", ["```json\n{}\n```", json.dumps({"entities": [{"name": "Nowhere"}]}), None, RuntimeError("down")]
)
async def test_empty_graph_leg_returns_base_untouched(reply):
    chunks = {"A": chunk("A")}
    base = Base([chunks["A"]])
    src = KnowledgeSource(id="s1", title="S", description="", provider="p", chunk_count=1, last_updated=None)
    r = GraphRetriever(base, await graph_fixture(), Scripted(reply), lookup_from(chunks))
    out = await r.retrieve("q", None, [src], 5, 0.5, tenant=None)
    assert [(c.chunk.id, c.score, c.breakdown) for c in out] == [("A", 0.9, {"bm25": 0.9})]


async def test_failing_graph_leg_is_logged_and_base_returned(caplog):
    class Broken(InMemoryGraphStore):
        async def neighbors(self, entity_id, *, depth=1, tenant=None):
            raise RuntimeError("graph down")

    store = Broken()
    await store.upsert_entity("Paris")
    chunks = {"A": chunk("A")}
    src = KnowledgeSource(id="s1", title="S", description="", provider="p", chunk_count=1, last_updated=None)
    r = GraphRetriever(Base([chunks["A"]]), store, Scripted(ENTITIES), lookup_from(chunks))
    caplog.set_level(logging.WARNING, "quarlo.runtime.knowledge.graph_retrieval")
    out = await r.retrieve("q", None, [src], 5, 0.5, tenant=None)
    assert [c.score for c in out] == [0.9]
    [record] = [x for x in caplog.records if x.name == "quarlo.runtime.knowledge.graph_retrieval"]
    assert record.getMessage() == "graph leg failed; using base only" and record.exc_info[0] is RuntimeError


async def test_hydrate_falls_back_to_default_namespace_and_caps_loading():
    chunks = {k: chunk(k) for k in "BCD"}
    lookup = lookup_from(chunks, default_only=("B",))
    store = await graph_fixture(tenant="t1")
    r = GraphRetriever(Base([]), store, Scripted(ENTITIES), lookup, name="g2", num_query_entities=1)
    out = await r._graph_leg("q", 1, "t1", [])
    assert [(c.chunk.id, c.strategy) for c in out] == [("B", "g2")]
    assert lookup.calls == [("B", "t1"), ("B", None)]
    plain = GraphRetriever(Base([]), await graph_fixture(), Scripted(ENTITIES), lookup_from({}))
    assert await plain._graph_leg("q", 5, None, []) == []


async def test_num_query_entities_caps_names():
    names = json.dumps({"entities": [{"name": f"N{i}"} for i in range(10)]})
    seen = []

    class Spy(InMemoryGraphStore):
        async def resolve_entities(self, names, *, tenant=None):
            seen.append(list(names))
            return []

    r = GraphRetriever(Base([]), Spy(), Scripted(names), lookup_from({}))
    assert await r._graph_leg("q", 3, None, []) == []
    assert seen == [[f"N{i}" for i in range(8)]]


def test_rrf_union_keeps_first_seen_on_ties():
    a, c = chunk("A"), chunk("C")
    mk = lambda ch, s: RetrievalCandidate(chunk=ch, score=1.0, source=None, strategy=s, breakdown={})
    r = GraphRetriever(None, None, None, None)
    out = r._rrf_union([mk(a, "base")], [mk(c, "graph")], 1)
    assert [x.chunk.id for x in out] == ["A"] and out[0].score == pytest.approx(1 / 61)
