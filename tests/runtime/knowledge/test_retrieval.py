import asyncio
import datetime
import math
import random
import types

import pytest

from knowledge_standins import (
    ContentStandIn,
    ScanContentStandIn,
    SharedIndexContentStandIn,
    VectorStandIn,
    chunk,
    registry,
    source,
)
from quarlo.runtime.knowledge import HybridRetriever, KeywordRetriever, KnowledgeRetriever, SemanticRetriever
from quarlo.runtime.knowledge import retrieval as mod
from quarlo.runtime.knowledge.bm25_index import BM25Index, bm25_term_score, tokenize
from quarlo.runtime.knowledge.contracts import KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore

CAT = [("c1", "the cat sat"), ("c2", "the dog barked at the cat"), ("c3", "a bird")]


async def content_with(items, store=None, tenant=None, source_of=None):
    store = store or ContentStandIn()
    for cid, text in items:
        await store.store(cid, chunk(cid, text, (source_of or {}).get(cid, "s1")), tenant=tenant)
    return store


def ids(candidates):
    return [c.chunk.id for c in candidates]


# ---- chunk listing and source resolution ----


async def test_list_chunks_skips_dead_parent_foreign_and_filtered_items():
    store = ContentStandIn()
    live = chunk("a", "x", "s1", lang="en")
    for key, value in [
        ("a", live),
        ("b", chunk("b", "x", "s1", is_deleted=True)),
        ("c", chunk("c", "x", "s1", is_parent=1)),
        ("d", chunk("d", "x", "s2", lang="en")),
        ("e", "not a chunk"),
        ("f", chunk("f", "x", "s1", is_deleted=0, is_parent=False, lang="de")),
    ]:
        await store.store(key, value)
    reg = registry(store)
    assert await mod._list_chunks(reg, [], tenant=None) == [live, store.data[None]["d"], store.data[None]["f"]]
    listed = await mod._list_chunks(reg, [source("s1")], {"lang": "en"}, tenant=None)
    assert listed == [live] and listed[0] is live
    assert await mod._list_chunks(None, [], tenant=None) == []
    assert await mod._list_chunks(registry(), [], tenant=None) == []
    with pytest.raises(TypeError):
        await mod._list_chunks(reg, [])  # tenant is required


def test_resolve_source_returns_the_record_or_a_fresh_placeholder():
    assert mod.resolve_source is mod._resolve_source
    first, second = source("s1"), source("s1")
    c = chunk("a", "x", "s1")
    assert mod.resolve_source(c, [source("s0"), first, second]) is first
    p1 = mod.resolve_source(chunk("a", "x", "zz"), [first])
    p2 = mod.resolve_source(chunk("a", "x", "zz"), [])
    assert p1 is not p2
    assert (p1.id, p1.title, p1.description, p1.provider, p1.chunk_count) == ("zz", "title of zz", "", "unknown", 0)
    assert p1.last_updated.tzinfo is datetime.timezone.utc
    assert abs((datetime.datetime.now(datetime.timezone.utc) - p1.last_updated).total_seconds()) < 5


class Text(str):
    def __eq__(self, other):
        return str.__eq__(self.lower(), other.lower() if isinstance(other, str) else other)

    __hash__ = str.__hash__


class Renamed(KnowledgeSource):
    @property
    def id(self):
        return "renamed"


@pytest.mark.parametrize("chunk_id, sources, expected", [
    ("".join(["s", "1"]), [source("s0"), source("s1")], 1),  # equal text, another object
    ("s1", [source("s1x"), source("s")], None),  # a prefix or a longer text is no match
    (1, [source("1"), source(1.0)], 1),  # not text: Python equality
    ("S1", [source("s1"), source(Text("s1"))], 1),  # a str subclass's own equality
    ("renamed", [source("s1"), Renamed("s1", "t", "", "test", 0, None)], 1),  # a subclass's own id
    ("s1", [types.SimpleNamespace(id="s1")], 0),  # any object with an id
])
def test_a_candidates_source_is_the_first_with_an_equal_id(chunk_id, sources, expected):
    got = mod.resolve_source(chunk("a", "x", chunk_id), sources)
    if expected is None:
        assert got.provider == "unknown" and got.id == chunk_id
    else:
        assert got is sources[expected]


@pytest.mark.parametrize("cls", [SemanticRetriever, KeywordRetriever, HybridRetriever])
def test_retrievers_implement_the_interface(cls):
    r = cls()
    assert isinstance(r, KnowledgeRetriever)
    assert r.name == {"SemanticRetriever": "semantic", "KeywordRetriever": "keyword", "HybridRetriever": "hybrid"}[
        cls.__name__
    ]
    assert asyncio.iscoroutinefunction(cls.retrieve)
    assert KeywordRetriever.K1 == 1.5 and KeywordRetriever.B == 0.75 and HybridRetriever.RRF_K == 60


# ---- semantic ----


async def vector_with(entries, tenant=None):
    store = VectorStandIn()
    for cid, vector, obj in entries:
        await store.store(cid, (vector, obj), tenant=tenant)
    return store


async def test_semantic_keeps_store_order_threshold_and_caps():
    a, b, c = chunk("a", "x", "s1"), chunk("b", "x", "s2"), chunk("c", "x", "s1")
    vec = await vector_with([("a", [1, 0], a), ("b", [1, 1], b), ("c", [0, 1], c)])
    r = SemanticRetriever(registry(vector=vec))
    got = await r.retrieve("q", [1, 0], [], 3, 0.7, tenant=None)
    b_similarity = got[1].score
    assert ids(got) == ["a", "b"]
    assert vec.calls[0] == ("search", 12, None, None)
    assert [g.score for g in got] == [1.0, pytest.approx(math.sqrt(0.5))]
    assert got[0].strategy == "semantic" and got[0].breakdown == {"embedding": got[0].score}
    assert got[0].source.provider == "unknown" and got[0].chunk is a
    # Hit below the threshold: its chunk is never read.
    assert not any(call[:2] == ("get", "c") for call in vec.calls)
    # A hit exactly at the threshold passes; max_chunks 1 stops at the first.
    vec.calls.clear()
    got = await r.retrieve("q", [1, 0], [source("s2")], 1, b_similarity, tenant=None)
    assert ids(got) == ["b"] and got[0].source.id == "s2"


@pytest.mark.parametrize("embedding", [None, []])
async def test_semantic_without_embedding_touches_no_storage(embedding):
    vec = await vector_with([("a", [1.0], chunk("a", "x"))])
    assert await SemanticRetriever(registry(vector=vec)).retrieve("q", embedding, [], 3, 0.0, tenant=None) == []
    assert vec.calls == []
    assert await SemanticRetriever().retrieve("q", [1.0], [], 3, 0.0, tenant=None) == []
    assert await SemanticRetriever(registry()).retrieve("q", [1.0], [], 3, 0.0, tenant=None) == []


async def test_semantic_reads_the_content_store_only_when_the_vector_store_lacks_the_chunk():
    a = chunk("a", "x")
    vec = await vector_with([("a", [1.0], "not a chunk"), ("b", [1.0], None)])
    content = await content_with([])
    await content.store("a", a)
    got = await SemanticRetriever(registry(content, vec)).retrieve("q", [1.0], [], 5, 0.0, tenant=None)
    assert ids(got) == ["a"] and got[0].chunk is a
    # Without a content concern those hits are dropped, and the call succeeds.
    assert await SemanticRetriever(registry(vector=vec)).retrieve("q", [1.0], [], 5, 0.0, tenant=None) == []


async def test_semantic_filters_on_chunk_metadata():
    vec = await vector_with([("a", [1.0], chunk("a", "x", lang="en")), ("b", [1.0], chunk("b", "x", lang="de"))])
    got = await SemanticRetriever(registry(vector=vec)).retrieve("q", [1.0], [], 5, 0.0, {"lang": "de"}, tenant=None)
    assert ids(got) == ["b"]


@pytest.mark.parametrize("retriever", [SemanticRetriever, KeywordRetriever])
@pytest.mark.parametrize("wanted, kept", [
    (["s1"], ["a", "t"]),  # a str subclass equal to the id is the id's
    (["s\ud800"], ["b"]),  # a lone surrogate: no UTF-8 form
    ([1, "s\ud800"], ["b"]),  # not text: Python equality
    (["s1", "s\ud800", 1], ["a", "b", "t"]),  # every source of the corpus
    (["nothing"], []),
])
async def test_source_filter_is_pythons_id_equality(retriever, wanted, kept):
    items = [("a", "s1"), ("b", "s\ud800"), ("t", Text("s1"))]
    vectors = await vector_with([(cid, [1, 0], chunk(cid, "cat", sid)) for cid, sid in items])
    content = await content_with([(cid, "cat") for cid, _ in items], source_of=dict(items))
    got = await retriever(registry(content, vectors)).retrieve("cat", [1, 0], [source(i) for i in wanted], 10, 0.0,
                                                               tenant=None)
    assert sorted(ids(got)) == kept


# ---- keyword ----


@pytest.mark.parametrize("store_cls", [ContentStandIn, ScanContentStandIn])
async def test_keyword_whole_corpus_scores(store_cls):
    reg = registry(await content_with(CAT, store_cls()))
    r = KeywordRetriever(reg)
    got = await r.retrieve("Cat", None, [], 10, 0.0, tenant=None)
    assert ids(got) == ["c1", "c2"]
    assert got[0].score == pytest.approx(0.511885, abs=1e-6)
    assert got[1].score == pytest.approx(0.365374, abs=1e-6)
    assert got[0].strategy == "keyword" and got[0].breakdown == {"keyword": got[0].score}
    twice = await r.retrieve("cat cat", [9.0], [], 10, 99.0, tenant=None)
    assert twice[0].score == pytest.approx(1.023770, abs=1e-6)
    assert await r.retrieve("?!...", None, [], 10, 0.0, tenant=None) == []
    assert await r.retrieve("cat", None, [], 0, 0.0, tenant=None) == []


async def test_a_keyword_scan_of_many_chunks_ranks_as_the_index_does():
    # Past a few thousand scoring chunks the scan sorts without the GIL: highest first, ties in
    # listing order, as the index ranks them (ties by filing order).
    r = random.Random(3)
    items = [("c%d" % i, " ".join(r.choice(["cat", "dog", "bird", "the"]) for _ in range(r.randrange(1, 5))))
             for i in range(12000)]
    scan = await KeywordRetriever(registry(await content_with(items, ScanContentStandIn()))).retrieve(
        "cat", None, [], 12000, 0.0, tenant=None)
    indexed = await KeywordRetriever(registry(await content_with(items))).retrieve("cat", None, [], 12000, 0.0,
                                                                                   tenant=None)
    assert len(scan) > 4096
    assert [(c.chunk.id, c.score) for c in scan] == [(c.chunk.id, pytest.approx(c.score, abs=1e-12)) for c in indexed]


async def test_keyword_subset_statistics_for_sources_the_index_cannot_vouch_for():
    store = await content_with(CAT, source_of={"c1": "s1", "c2": "s2", "c3": "s2"})
    r = KeywordRetriever(registry(store))
    got = await r.retrieve("cat", None, [source("s2")], 10, 0.0, tenant=None)
    assert ids(got) == ["c2"]
    assert got[0].score == pytest.approx(0.565834, abs=1e-6)
    # Sources covering every tracked source (and more) use whole-index statistics.
    whole = await r.retrieve("cat", None, [source("s1"), source("s2"), source("s9")], 10, 0.0, tenant=None)
    assert whole[1].score == pytest.approx(0.365374, abs=1e-6)
    # Any non-empty filter forces subset statistics; an empty one does not.
    await store.store("c1", chunk("c1", "the cat sat", "s1", keep=True))
    filtered = await r.retrieve("cat", None, [], 10, 0.0, {"keep": True}, tenant=None)
    assert filtered[0].score == pytest.approx(bm25_term_score(1, 1, 1, 3, 3.0))
    assert (await r.retrieve("cat", None, [], 10, 0.0, {}, tenant=None))[0].score == pytest.approx(0.511885, abs=1e-6)


async def test_keyword_ties_break_by_ordinal_on_the_index_and_by_listing_in_a_scan():
    items = [("b", "alpha beta"), ("a", "alpha gamma")]
    indexed = await content_with(items)
    await indexed.store("b", chunk("b", "alpha delta"))  # re-set: keeps its ordinal
    got = await KeywordRetriever(registry(indexed)).retrieve("alpha", None, [], 5, 0.0, tenant=None)
    assert ids(got) == ["b", "a"]
    scanned = await content_with(items, ScanContentStandIn())
    assert ids(await KeywordRetriever(registry(scanned)).retrieve("alpha", None, [], 5, 0.0, tenant=None)) == ["b", "a"]


async def test_keyword_drops_a_hit_deleted_before_its_fetch():
    store = await content_with(CAT)

    original_get = store.get

    async def get(key, *, tenant=None):
        return None if key == "c1" else await original_get(key, tenant=tenant)

    store.get = get
    got = await KeywordRetriever(registry(store)).retrieve("cat", None, [], 1, 0.0, tenant=None)
    assert got == []  # not topped up from further down


def reference_ranking(texts, query, k):
    """The BM25 formula in plain Python over the whole corpus."""
    docs = {cid: tokenize(t) for cid, t in texts}
    terms = tokenize(query)
    n = len(docs)
    avgdl = sum(len(d) for d in docs.values()) / n
    df = {t: sum(1 for d in docs.values() if t in d) for t in set(terms)}
    scored = []
    for seq, (cid, toks) in enumerate(docs.items()):
        counts = {}
        for tok in toks:
            counts[tok] = counts.get(tok, 0) + 1
        score = 0.0
        for t in terms:
            tf = counts.get(t, 0)
            if tf:
                score += bm25_term_score(tf, df[t], n, len(toks), avgdl)
        if score > 0:
            scored.append((-score, seq, cid))
    scored.sort()
    return [(cid, -s) for s, _, cid in scored[:k]]


async def test_keyword_large_corpus_ranks_on_a_worker_and_matches_the_formula():
    rng = random.Random(3)
    words = [f"w{i}" for i in range(40)]
    texts = [(f"d{i:05d}", " ".join(rng.choice(words) for _ in range(rng.randint(0, 30)))) for i in range(4000)]
    store = await content_with(texts)
    r = KeywordRetriever(registry(store))
    for query in ["w1 w2 w3", "w5 w5 w9 w30 w31 w32 w33 w34"]:
        got = await r.retrieve(query, None, [], 10, 0.0, tenant=None)
        assert [(c.chunk.id, c.score) for c in got] == reference_ranking(texts, query, 10)


def zipf_texts(n, seed=7, vocab=400):
    """`n` chunk texts over a skewed vocabulary (w0 the most common word), every fifth one doubled:
    rare terms settle the best chunks early and the common terms' postings are long."""
    rng = random.Random(seed)
    words = [f"w{i}" for i in range(vocab)]
    weights = [1.0 / r for r in range(1, vocab + 1)]
    texts = []
    for i in range(n):
        tokens = rng.choices(words, weights, k=rng.randint(1, 40))
        texts.append((f"d{i:05d}", " ".join(tokens * 2 if i % 5 == 0 else tokens)))
    return texts


def formula_ranker(texts):
    """reference_ranking over a corpus tokenized once: (query, k) -> the formula's top k."""
    docs = [(cid, tokenize(t)) for cid, t in texts]
    counts = []
    for _, toks in docs:
        c = {}
        for tok in toks:
            c[tok] = c.get(tok, 0) + 1
        counts.append(c)
    n = len(docs)
    avgdl = sum(len(toks) for _, toks in docs) / n

    def rank(query, k):
        terms = tokenize(query)
        df = {t: sum(1 for c in counts if t in c) for t in set(terms)}
        scored = []
        for seq, ((cid, toks), c) in enumerate(zip(docs, counts)):
            score = 0.0
            for t in terms:
                if c.get(t):
                    score += bm25_term_score(c[t], df[t], n, len(toks), avgdl)
            if score > 0:
                scored.append((-score, seq, cid))
        scored.sort()
        return [(cid, -s) for s, _, cid in scored[:k]]

    return rank


async def ranking(store, query, k=10, filters=None):
    got = await KeywordRetriever(registry(store)).retrieve(query, None, [], k, 0.0, filters, tenant=None)
    return [(c.chunk.id, c.score) for c in got]


# A repeated term adds its term score once per occurrence, in query order; the common term repeated
# weighs the most and is walked first.
REPEATED_QUERIES = ["w0 w0 w1", "w3 w0 w0 w0 w7", "w350 w0 w0 w1", "w390 w390 w2", "w4 w2 w2 w5 w6", "w1 w0 w1 w0"]


# Ranked on the loop thread, and (the common terms' postings past the inline cut) on a worker.
@pytest.mark.parametrize("size, queries", [(400, REPEATED_QUERIES), (24000, ["w0 w0 w1 w2", "w3 w0 w0 w0 w7 w1"])])
async def test_keyword_repeated_terms_count_once_per_occurrence(size, queries):
    texts = zipf_texts(size)
    store = await content_with(texts)
    reference = formula_ranker(texts)
    for query in queries:
        expected = reference(query, 10)
        assert await ranking(store, query, 10) == expected, query
        assert await ranking(store, query, 1) == expected[:1], query


async def test_keyword_repeated_terms_with_subset_statistics():
    texts = zipf_texts(2000)
    store = ContentStandIn()
    for i, (cid, text) in enumerate(texts):
        await store.store(cid, chunk(cid, text, "s1", half=i % 2 == 0))
    kept = [(cid, text) for i, (cid, text) in enumerate(texts) if i % 2 == 0]
    for query in REPEATED_QUERIES:
        assert await ranking(store, query, 10, {"half": True}) == reference_ranking(kept, query, 10), query


async def test_keyword_index_after_updates_ranks_as_a_rebuild():
    """Replacements, removals and returns of chunks leave the index as one built afresh from the final
    texts (in the same ordinal order): same statistics, same ids and scores for every query."""
    rng = random.Random(5)
    texts = dict(zipf_texts(3000))
    store = await content_with(list(texts.items()))
    replacement = [text for _, text in zipf_texts(400, seed=8)]
    for _ in range(1500):
        cid = f"d{rng.randrange(3300):05d}"
        if rng.random() < 0.3:
            await store.delete(cid)
            texts.pop(cid, None)
        else:
            texts[cid] = rng.choice(replacement)
            await store.store(cid, chunk(cid, texts[cid]))
    index = store.bm25_index_for(None)
    final = [(cid, texts[cid]) for cid in sorted(texts, key=index.seq)]
    fresh = await content_with(final)
    rebuilt = fresh.bm25_index_for(None)
    assert index.stats() == rebuilt.stats()
    for term in ["w0", "w1", "w17", "w399", "w400"]:
        assert dict(index.postings(term)) == dict(rebuilt.postings(term))
    for query in REPEATED_QUERIES + ["w12 w40 w7", "w0"]:
        expected = reference_ranking(final, query, 10)
        assert await ranking(store, query) == await ranking(fresh, query) == expected, query


def filler(rng, n):
    return " ".join(f"f{rng.randrange(300)}" for _ in range(n))


def huge_count_corpus():
    """A common term once in long chunks, and one very long chunk holding it thousands of times."""
    rng = random.Random(21)
    texts = [(f"d{i:04d}", f"w {filler(rng, 60)}" if i % 2 else filler(rng, 20)) for i in range(900)]
    texts[450] = ("d0450", "w " * 4000 + filler(rng, 50))
    texts += [(f"x{i}", f"x {filler(rng, 400)}") for i in range(12)]
    return texts, [], ["x w", "w", "x w w", "f3 w x"]


def ties_corpus():
    """Forty identical chunks around the k-th place: the ordinal decides, whatever block they sit in."""
    rng = random.Random(22)
    texts = [(f"d{i:04d}", filler(rng, 30)) for i in range(700)]
    for i in range(0, 700, 17):
        texts[i] = (texts[i][0], "x w " + "f1 " * 10)
    texts += [(f"e{i}", "w " + filler(rng, 30)) for i in range(300)]
    return texts, [], ["x w", "w x f1", "f1 w"]


def tied_crowd_corpus():
    """Fifteen hundred identical chunks tie for every place, next to near ties of other lengths."""
    rng = random.Random(24)
    texts = [(f"t{i:04d}", "x w f1 f2") for i in range(1500)]
    texts += [(f"n{i:04d}", f"x w {filler(rng, 2 + i % 5)}") for i in range(300)]
    rng.shuffle(texts)
    return texts, [("delete", texts[0][0], None), ("store", texts[1][0], "x w f1 f2")], ["x w", "w x x", "x"]


def moved_best_corpus():
    """Removals move a list's last posting (a short chunk with a high count) into early blocks of
    low counts and long chunks, and replacements raise and drop blocks' best entries, while a rarer
    term (its bound set by one short chunk, its k-th best by long ones) is walked first."""
    rng = random.Random(23)
    texts = [("x0", "x")] + [(f"x{i}", f"x {filler(rng, 400)}") for i in range(1, 12)]
    texts += [(f"d{i:04d}", f"w {filler(rng, 400)}" if i % 5 == 0 else filler(rng, 10)) for i in range(2000)]
    texts += [(f"h{i}", "w " * 20) for i in range(3)]
    # The high counts land in the first block; the replacements (rewritten in place) stay in later ones.
    updates = [("delete", "d0000", None), ("delete", "d0005", None), ("delete", "d0010", None),
               ("store", "d1500", "w " * 30), ("delete", "d1500", None), ("store", "d1505", "w w w"),
               ("store", "d1510", f"w {filler(rng, 5)}"), ("delete", "h1", None), ("store", "d1000", "w " * 25)]
    return texts, updates, ["x w", "w x", "w"]


@pytest.mark.parametrize("corpus", [huge_count_corpus, ties_corpus, tied_crowd_corpus, moved_best_corpus])
async def test_keyword_block_bounds_never_drop_a_true_best_chunk(corpus):
    texts, updates, queries = corpus()
    store = await content_with(texts)
    final = dict(texts)
    for op, cid, text in updates:
        if op == "delete":
            await store.delete(cid)
            final.pop(cid)
        else:
            await store.store(cid, chunk(cid, text))
            final[cid] = text
    index = store.bm25_index_for(None)
    ordered = [(cid, final[cid]) for cid in sorted(final, key=index.seq)]
    rank = formula_ranker(ordered)
    for query in queries:
        for k in (1, 3, 10, 25):
            assert await ranking(store, query, k) == rank(query, k), (query, k)


async def test_keyword_ranking_on_a_worker_lets_the_loop_change_the_index(clock):
    """A large ranking leaves the loop thread: the loop's other tasks run meanwhile (the standing
    clock gives no slice pass), and a chunk they re-index lands either wholly before the ranking or
    wholly after it, never in the middle of it."""
    texts = zipf_texts(24000)
    store = await content_with(texts)
    query = "w0 w0 w1 w2"
    changed = ("d00003", "w1 w1 w1 w2")
    after = [changed if cid == changed[0] else (cid, text) for cid, text in texts]
    before_ranking = formula_ranker(texts)(query, 10)
    after_ranking = formula_ranker(after)(query, 10)
    assert before_ranking != after_ranking
    log = []

    async def other():
        log.append("other")
        await store.store(changed[0], chunk(*changed))

    search = asyncio.ensure_future(logged_ranking(log, store, query))
    side = asyncio.ensure_future(other())
    got = await search
    await side
    assert log == ["other", "done"]
    assert got in (before_ranking, after_ranking)
    assert await ranking(store, query) == after_ranking


async def logged_ranking(log, store, query):
    result = await ranking(store, query)
    log.append("done")
    return result


def index_object(native, odd_field=None, odd=None):
    """A duck-typed index answering as `native` does, but `odd` where it is asked `odd_field`."""
    def answer(field, real):
        return odd if field == odd_field else real()

    class PyIndex:
        n_docs = answer("n_docs", lambda: native.n_docs)
        avgdl = answer("avgdl", lambda: native.avgdl)

        def df(self, term):
            return answer("df", lambda: native.df(term))

        def doc_len(self, cid):
            return answer("doc_len", lambda: native.doc_len(cid))

        def seq(self, cid):
            return answer("seq", lambda: native.seq(cid))

        def postings(self, term):
            return dict(native.postings(term))

    return PyIndex()


async def test_keyword_reads_an_index_object_through_its_operations():
    store = await content_with(CAT)

    class WithPyIndex(ContentStandIn):
        bm25_index_for = None
        bm25_index = index_object(store.bm25_index_for(None))

    other = await content_with(CAT, WithPyIndex())
    got = await KeywordRetriever(registry(other)).retrieve("cat", None, [], 10, 0.0, tenant=None)
    assert [round(c.score, 6) for c in got] == [0.511885, 0.365374]
    sub = await KeywordRetriever(registry(other)).retrieve("cat", None, [], 10, 0.0, {"x": None}, tenant=None)
    assert len(sub) == 2


@pytest.mark.parametrize("field, value", [("avgdl", float("nan")), ("doc_len", float("nan")), ("n_docs", "3"),
                                          ("doc_len", "4"), ("seq", 1.5), ("df", True)])
async def test_an_index_object_answering_no_number_is_refused_by_name(field, value):
    store = await content_with(CAT)

    class WithOdd(ContentStandIn):
        bm25_index_for = None
        bm25_index = index_object(store.bm25_index_for(None), field, value)

    other = await content_with(CAT, WithOdd())
    with pytest.raises((TypeError, ValueError), match="BM25 index " + field):
        await KeywordRetriever(registry(other)).retrieve("cat", None, [], 10, 0.0, tenant=None)


async def test_keyword_reads_a_subclass_of_the_index_through_its_own_operations():
    read = []

    class Counting(BM25Index):
        def df(self, term):
            read.append(term)
            return super().df(term)

    store = ContentStandIn()
    store._empty = store.indexes[None] = Counting()
    await content_with(CAT, store)
    got = await KeywordRetriever(registry(store)).retrieve("cat sat", None, [], 10, 0.0, tenant=None)
    assert [(c.chunk.id, round(c.score, 6)) for c in got] == [("c1", 1.580115), ("c2", 0.365374)]
    assert set(read) == {"cat", "sat"}


class Hiding(InMemoryContentStore):
    """Lists only the chunks its user may see: the keyword retriever ranks what this `all` lists."""

    async def all(self, *, tenant=None):
        return [c for c in await super().all(tenant=tenant) if not c.metadata.get("private")]


class OwnSearch(InMemoryContentStore):
    async def search_text(self, query, top_k, *, tenant=None):
        return []


class BothOwn(Hiding):
    def bm25_index_for(self, tenant=None):
        return super().bm25_index_for(tenant)


@pytest.mark.parametrize("store_cls, expected", [
    (InMemoryContentStore, ["c1", "c2"]),
    (Hiding, ["c2"]),  # the store's index would rank c1 as well: this `all` is the corpus
    (OwnSearch, ["c1", "c2"]),
    (BothOwn, ["c1", "c2"]),  # an index defined beside the store's own `all` stands for it
])
async def test_keyword_reads_the_index_only_where_it_stands_for_the_stores_own_listing(store_cls, expected):
    store = store_cls()
    await store.store("c1", chunk("c1", "the cat sat", private=True))
    await store.store("c2", chunk("c2", "the dog barked at the cat"))
    await store.store("c3", chunk("c3", "a bird"))
    got = await KeywordRetriever(registry(store)).retrieve("cat", None, [], 10, 0.0, tenant=None)
    assert ids(got) == expected
    hybrid = await HybridRetriever(storage=registry(store)).retrieve("cat", None, [], 10, 0.0, tenant=None)
    assert ids(hybrid) == expected


async def test_retrievers_keep_tenants_apart():
    store = ContentStandIn()
    vec = VectorStandIn()
    for tenant, words in [("t1", "red apple"), ("t2", "green apple apple")]:
        for cid in ["a", "b"]:
            c = chunk(cid, f"{words} {cid}", "s1", user=f"{tenant}-{cid}")
            await store.store(cid, c, tenant=tenant)
            await vec.store(cid, ([1.0, 0.5], c), tenant=tenant)
    reg = registry(store, vec)
    for tenant in ["t1", "t2"]:
        for r in [KeywordRetriever(reg), SemanticRetriever(reg), HybridRetriever(storage=reg)]:
            got = await r.retrieve("apple red green", [1.0, 0.5], [], 10, 0.0, tenant=tenant)
            assert got and all(c.chunk.metadata["user"].startswith(tenant) for c in got)
        red = await KeywordRetriever(reg).retrieve("red", None, [], 10, 0.0, tenant=tenant)
        assert sorted(ids(red)) == (["a", "b"] if tenant == "t1" else [])
    assert await KeywordRetriever(reg).retrieve("apple", None, [], 10, 0.0, tenant=None) == []


async def test_a_store_wide_index_serves_only_the_default_tenant():
    store = SharedIndexContentStandIn()
    await store.store("a", chunk("a", "apple pie"))
    await store.store("a", chunk("a", "banana bread"), tenant="t1")
    reg = registry(store)
    assert ids(await KeywordRetriever(reg).retrieve("apple", None, [], 5, 0.0, tenant=None)) == ["a"]
    # The named tenant is scanned over its own chunks: the default tenant's text does not match it.
    assert await KeywordRetriever(reg).retrieve("apple", None, [], 5, 0.0, tenant="t1") == []
    assert ids(await KeywordRetriever(reg).retrieve("banana", None, [], 5, 0.0, tenant="t1")) == ["a"]


# ---- hybrid ----


class Leg:
    def __init__(self, name, results=(), error=None):
        self.name = name
        self.results = results
        self.error = error
        self.calls = []

    async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *, tenant):
        self.calls.append((query, embedding, max_chunks, filters, tenant))
        if self.error:
            raise self.error
        return [RetrievalCandidate(chunk(cid, "x"), s, source("s1"), self.name, {self.name: s}) for cid, s in self.results]


async def test_hybrid_worked_example():
    sem = Leg("semantic", [("A", 0.9), ("B", 0.8)])
    kw = Leg("keyword", [("B", 3.0), ("C", 2.0)])
    h = HybridRetriever(sem, kw)
    got = await h.retrieve("q", [1.0], [], 3, 0.1, {"f": 1}, tenant="t")
    assert ids(got) == ["B", "A", "C"]
    assert [c.score for c in got] == [1 / 61 + 1 / 62, 1 / 61, 1 / 62]
    assert got[0].strategy == "rrf" and got[0].breakdown == {"semantic": 0.8, "keyword": 3.0}
    assert list(got[0].breakdown) == ["semantic", "keyword"]
    assert (got[1].strategy, got[2].strategy) == ("semantic", "keyword")
    assert sem.calls == kw.calls == [("q", [1.0], 3, {"f": 1}, "t")]
    assert ids(await h.retrieve("q", [1.0], [], 2, 0.1, tenant=None)) == ["B", "A"]
    assert await h.retrieve("q", [1.0], [], 0, 0.1, tenant=None) == []


async def test_hybrid_duplicates_ties_and_failures():
    h = HybridRetriever(Leg("semantic", [("A", 1), ("X", 1), ("A", 1)]), Leg("keyword", [("K", 1)]))
    got = await h.retrieve("q", None, [], 10, 0.0, tenant=None)
    assert ids(got) == ["A", "K", "X"]
    assert [c.score for c in got] == [1 / 61 + 1 / 63, 1 / 61, 1 / 62]
    kw = Leg("keyword", [("K", 1)])
    with pytest.raises(RuntimeError, match="down"):
        await HybridRetriever(Leg("semantic", error=RuntimeError("down")), kw).retrieve("q", None, [], 3, 0, tenant=None)
    assert kw.calls == []
    assert await HybridRetriever().retrieve("q", [1.0], [], 3, 0.0, tenant=None) == []

    class Tighter(HybridRetriever):
        RRF_K = 0

    got = await Tighter(Leg("semantic", [("A", 1)]), Leg("keyword")).retrieve("q", None, [], 3, 0, tenant=None)
    assert got[0].score == 1.0


async def test_hybrid_without_embedding_is_the_keyword_ranking():
    reg = registry(await content_with(CAT))
    got = await HybridRetriever(storage=reg).retrieve("cat", None, [], 10, 0.5, tenant=None)
    assert ids(got) == ["c1", "c2"]
    assert [c.score for c in got] == [1 / 61, 1 / 62]
    assert all(c.strategy == "keyword" and list(c.breakdown) == ["keyword"] for c in got)
