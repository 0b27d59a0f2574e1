import asyncio
import logging
import math
import random
import re
import sys
import threading
import types

import pytest

import quarlo.interfaces.rag as rag
import quarlo.interfaces.rag.adapters as adapters
import quarlo.interfaces.rag.rerankers as rerankers
from quarlo.interfaces.rag import (
    CrossEncoderReranker,
    KeywordReranker,
    Reranker,
    RetrievalCandidate,
    RetrievalProvider,
    RetrievalRegistry,
    RRFReranker,
)
from quarlo.interfaces.rag.adapters import (
    KnowledgeRetrieverAdapter,
    MemoryRetrieverAdapter,
    ScrapingRetrieverAdapter,
    WebRetrieverAdapter,
)
from quarlo.interfaces.rag.adapters.knowledge import TenantUnsupportedByEngineError, _accepts
from quarlo.interfaces.rag.rerankers import cross_encoder as ce
from quarlo.runtime.planning.retrieval import ProviderPlan

import recorded


def test_surfaces_and_contracts():
    assert rag.__all__ == ["RetrievalCandidate", "RetrievalProvider", "RetrievalRegistry", "Reranker",
                           "CrossEncoderReranker", "KeywordReranker", "RRFReranker"]
    assert adapters.__all__ == ["KnowledgeRetrieverAdapter", "MemoryRetrieverAdapter", "ScrapingRetrieverAdapter",
                                "WebRetrieverAdapter"]
    assert rerankers.__all__ == ["Reranker", "CrossEncoderReranker", "KeywordReranker", "RRFReranker"]
    assert rerankers.Reranker is rag.Reranker and not hasattr(rag, "KnowledgeRetrieverAdapter")
    assert issubclass(TenantUnsupportedByEngineError, TypeError)
    a, b = RetrievalCandidate("x", 1.0, "s"), RetrievalCandidate("x", 1.0, "s")
    assert a == b and a.document_id is None and a.metadata is not b.metadata
    a.score = 2.0
    assert a != b
    for cls in (RetrievalProvider, Reranker):
        with pytest.raises(TypeError):
            cls()

    class OnlyRetrieve(RetrievalProvider):
        async def retrieve(self, plan):
            return []

    with pytest.raises(TypeError):
        OnlyRetrieve()
    for cls in (KnowledgeRetrieverAdapter, MemoryRetrieverAdapter):
        assert issubclass(cls, RetrievalProvider)
    for cls in (RRFReranker, KeywordReranker, CrossEncoderReranker):
        assert issubclass(cls, Reranker)


class P:
    def __init__(self, pid):
        self.provider_id = pid


def test_registry():
    reg = RetrievalRegistry()
    assert reg.all() == [] and not reg.has("web")
    for op in (reg.resolve, reg.unregister):
        with pytest.raises(KeyError, match="^'Provider not found: web'$"):
            op("web")
    a, b, c = P("knowledge"), P("memory"), P("knowledge")
    for p in (a, b, c):
        reg.register(p)
    assert reg.all() == [c, b] and reg.resolve("knowledge") is c
    listed = reg.all()
    listed.clear()
    assert reg.all() == [c, b]
    reg.unregister("knowledge")
    reg.register(a)
    assert reg.all() == [b, a] and not reg.has("Memory") and reg.has("memory")


# ---- knowledge adapter ----


class Item:
    def __init__(self, cid, score, metadata=None):
        self.text, self.chunk_id, self.score, self.document_id = f"text {cid}", cid, score, f"doc-{cid}"
        self.metadata = {} if metadata is None else metadata


class EngineBoth:
    def __init__(self):
        self.calls = []

    async def rag_chunks(self, query, k=5, *, tenant=None, budget=None):
        self.calls.append((query, k, tenant, budget))
        return [Item("a", 0.5, {"chunk_id": "over", "x": 1}), Item("b", 0.9)]


class EngineBare:
    def __init__(self):
        self.calls = []

    async def rag_chunks(self, query, k=5):
        self.calls.append((query, k))
        return []


async def test_knowledge_adapter_maps_items_and_passes_scoping():
    engine = EngineBoth()
    adapter = KnowledgeRetrieverAdapter(engine)
    assert adapter.provider_id == "knowledge" and adapter._engine_accepts_tenant is None
    got = await adapter.retrieve(ProviderPlan("knowledge", "q", top_k=1, tenant="", budget=0))
    assert engine.calls == [("q", 1, "", 0)]
    assert [(c.content, c.score, c.source_id, c.document_id) for c in got] == [
        ("text a", 0.5, "knowledge", "a"), ("text b", 0.9, "knowledge", "b")]
    assert got[0].metadata == {"chunk_id": "over", "document_id": "doc-a", "x": 1}
    await adapter.retrieve(object())
    assert engine.calls[-1] == ("", 5, None, None)


async def test_knowledge_adapter_refuses_an_unscoped_tenant_read():
    engine = EngineBare()
    adapter = KnowledgeRetrieverAdapter(engine)
    with pytest.raises(TenantUnsupportedByEngineError) as info:
        await adapter.retrieve(ProviderPlan("knowledge", "q", tenant="t1", budget=10))
    assert str(info.value).startswith("tenant='t1' was requested but EngineBare.rag_chunks does not accept")
    assert engine.calls == [] and adapter._engine_accepts_budget is False
    assert await adapter.retrieve(ProviderPlan("knowledge", "q", budget=10)) == []
    assert engine.calls == [("q", 5)]

    class Kw:
        async def rag_chunks(self, query, **kwargs):
            return []

    assert _accepts(Kw().rag_chunks, "tenant") and _accepts(42, "tenant") is True
    assert not _accepts(EngineBare().rag_chunks, "budget")


# ---- memory adapter ----


class Hit:
    def __init__(self, key, metadata):
        self.content, self.score, self.key, self.metadata = f"c {key}", 0.3, key, metadata


async def test_memory_adapter():
    calls = []

    class Service:
        async def search(self, **kwargs):
            calls.append(kwargs)
            return [Hit("k1", {"key": "over", "y": 2}), Hit("k2", {})]

    adapter = MemoryRetrieverAdapter(Service())
    got = await adapter.retrieve(ProviderPlan("memory", "q", top_k=1, tenant="", budget=5))
    assert calls == [{"query": "q", "limit": 1, "tenant": ""}] and len(got) == 2
    assert (got[0].source_id, got[0].document_id, got[0].metadata) == ("memory", "k1", {"key": "over", "y": 2})
    await adapter.retrieve(object())
    assert calls[-1] == {"query": "", "limit": 5}

    class Bad(Service):
        async def search(self, **kwargs):
            return [Hit("k", None)]

    with pytest.raises(TypeError, match="NoneType"):
        await MemoryRetrieverAdapter(Bad()).retrieve(ProviderPlan("memory", "q"))


# ---- web and scraping adapters ----


class Backend:
    def __init__(self, hits=None, page=None, error=None, filters=True):
        self.hits, self.page, self.error, self.calls = hits or [], page, error, []
        if not filters:
            self.search = self._search_no_filters

    async def search(self, *, query, max_results, filters=None):
        self.calls.append({"query": query, "max_results": max_results, **({"filters": filters} if filters else {})})
        if self.error:
            raise self.error
        return self.hits

    async def _search_no_filters(self, *, query, max_results):
        self.calls.append({"query": query, "max_results": max_results})
        return self.hits

    async def scrape(self, *, url):
        self.calls.append({"url": url})
        if self.error:
            raise self.error
        return self.page


@pytest.mark.parametrize("query", ["", "   ", None])
async def test_web_adapters_skip_blank_queries(query):
    backend = Backend()
    assert await WebRetrieverAdapter(backend).retrieve(ProviderPlan("web", query)) == []
    assert await ScrapingRetrieverAdapter(backend).retrieve(ProviderPlan("web_scrape", query)) == []
    assert backend.calls == []


async def test_web_adapter_hits(caplog):
    hits = [{"snippet": "", "text": "t", "score": 99, "url": "u1", "title": "T"}, {"text": "only text"}, {}]
    backend = Backend(hits)
    adapter = WebRetrieverAdapter(backend, "custom")
    got = await adapter.retrieve(ProviderPlan("custom", " q ", top_k=1))
    assert backend.calls == [{"query": " q ", "max_results": 1}]
    assert [(c.content, c.score, c.source_id, c.document_id) for c in got] == [
        ("", 99, "custom", "u1"), ("only text", 0.0, "custom", ""), ("", 0.0, "custom", "")]
    assert got[0].metadata == {"title": "T", "url": "u1"} and got[2].metadata == {"title": "", "url": ""}
    await adapter.retrieve(ProviderPlan("custom", "q", filters={"site": "x"}))
    assert backend.calls[-1]["filters"] == {"site": "x"}
    with caplog.at_level(logging.WARNING, "quarlo.interfaces.rag.adapters.web"):
        assert await WebRetrieverAdapter(Backend(filters=False)).retrieve(
            ProviderPlan("web", "q", filters={"a": 1})) == []
        assert await WebRetrieverAdapter(Backend(error=RuntimeError("503"))).retrieve(ProviderPlan("web", "q")) == []
    assert "503" in caplog.text and len(caplog.records) == 2


async def test_scraping_adapter():
    backend = Backend(page={"content": "body"})
    got = await ScrapingRetrieverAdapter(backend).retrieve(ProviderPlan("web_scrape", " http://x ", top_k=0))
    assert backend.calls == [{"url": " http://x "}]
    assert [(c.content, c.score, c.source_id, c.document_id, c.metadata) for c in got] == [
        ("body", 1.0, "web_scrape", "", {"title": "", "url": ""})]
    for page in (None, {}):
        assert await ScrapingRetrieverAdapter(Backend(page=page)).retrieve(ProviderPlan("s", "u")) == []
    with pytest.raises(ValueError, match="No hostname"):
        await ScrapingRetrieverAdapter(Backend(error=ValueError("No hostname in URL"))).retrieve(ProviderPlan("s", "u"))


# ---- rerankers ----


def cands(*specs):
    return [RetrievalCandidate(content, score, "s", f"d{i}") for i, (content, score) in enumerate(specs)]


async def test_rrf_reranker_writes_positions_in_place():
    a, b, c = cands(("a", 0.1), ("b", 0.5), ("c", 0.9))
    got = await RRFReranker().rerank("q", [a, b, c], top_k=2)
    assert got == [a, b] and got[0] is a and (a.score, b.score, c.score) == (1 / 61, 1 / 62, 0.9)
    assert await RRFReranker().rerank("q", [], 3) == []
    xs = cands(("a", 0), ("b", 0), ("c", 0), ("d", 0))
    assert [x.score for x in await RRFReranker(0).rerank("", xs, 10)] == [1.0, 0.5, 1 / 3, 0.25]
    ys = cands(("a", 0), ("b", 0), ("c", 0))
    assert await RRFReranker().rerank("q", ys, -1) == ys[:2]
    zs = cands(("a", 7), ("b", 8))
    assert await RRFReranker().rerank("q", zs, 0) == [] and zs[0].score == 7


def reference_keyword(query, candidates, top_k):
    """The reranker's formulas in plain Python."""
    tok = lambda t: re.findall(r"\w+", t.lower())
    docs = [tok(c.content) for c in candidates]
    n = len(docs)
    df = {}
    for d in docs:
        for t in set(d):
            df[t] = df.get(t, 0) + 1
    idf = {t: max(0.0, math.log(1.0 + (n - f + 0.5) / (f + 0.5))) for t, f in df.items()}
    max_idf = max(idf.values()) if idf else 1.0
    q = list(dict.fromkeys(tok(query)))
    weights = [(t, idf.get(t, max_idf)) for t in q]

    def neumaier(values):
        s = c = 0.0
        for x in values:
            t = s + x
            c += (s - t) + x if abs(s) >= abs(x) else (x - t) + s
            s = t
        return s + c if c != 0 and math.isfinite(c) else s

    denom = neumaier(w for _, w in weights)
    scored = []
    for cand, d in zip(candidates, docs):
        ts = set(d)
        overlap = neumaier(w for t, w in weights if t in ts) / denom if denom else 0.0
        scored.append((cand, overlap))
    scored.sort(key=lambda p: (-p[1], -p[0].score))
    return [c for c, _ in scored[:top_k]], scored


@pytest.mark.parametrize("query, order", [
    ("alpha, BETA beta", [0, 1, 2]), ("alpha omega", [0, 1, 2]), ("beta", [1, 0, 2]), ("?!", [1, 2, 0]),
])
async def test_keyword_reranker_worked_example(query, order):
    cs = cands(("Alpha beta", 0.2), ("beta gamma", 0.9), ("delta", 0.5))
    got = await KeywordReranker().rerank(query, cs, 10)
    assert got == [cs[i] for i in order] and all(g is cs[i] for g, i in zip(got, order))
    assert [c.score for c in cs] == [0.2, 0.9, 0.5]
    assert got == reference_keyword(query, cs, 10)[0]


async def test_keyword_reranker_large_input_matches_python():
    import random

    rng = random.Random(2)
    words = ["Straße", "naïve", "data", "x²", "café", "über", "ΣΊΣΥΦΟΣ", "under_score"] + [f"w{i}" for i in range(300)]
    cs = [RetrievalCandidate(" ".join(rng.choice(words) for _ in range(200)), rng.random(), "s") for _ in range(600)]
    for query in ["data café w1 w2 straße", "ΣΊΣΥΦΟΣ naïve w299 missing"]:
        got = await KeywordReranker().rerank(query, cs, 50)
        assert got == reference_keyword(query, cs, 50)[0]
    assert await KeywordReranker().rerank("q", [], 3) == []
    assert len(await KeywordReranker().rerank("q", cs[:5], -2)) == 3


def keyword_rerank_inputs():
    """Candidate lists with thousands of distinct tokens (ASCII with and without capitals, Unicode), and
    queries of common, rare and absent tokens."""
    rng = random.Random(31)
    words = [f"w{i}" for i in range(6000)] + ["Straße", "naïve", "ΣΊΣΥΦΟΣ", "café", "東京", "x²"]
    weights = [1.0 / (i + 1) for i in range(6000)] + [0.001] * 6
    inputs = []
    for n, length in [(40, 300), (300, 30), (1000, 8)]:
        cs = [" ".join(w.upper() if rng.random() < 0.1 else w for w in rng.choices(words, weights, k=rng.randint(0, length)))
              for _ in range(n)]
        nan = [float("nan")] if n > 40 else []  # the Python sort has no order for NaN
        scores = [rng.choice([0.5, rng.random()] + nan) for _ in range(n)]
        for query in ["w1 w2 W3 w40", "w5999 Straße naïve absent", "ΣΊΣΥΦΟΣ w0 w0 w17 w300 w2000", "?!"]:
            inputs.append((query, cs, scores))
    return inputs


async def keyword_rerank_orders():
    out = []
    for query, texts, scores in keyword_rerank_inputs():
        cs = [RetrievalCandidate(t, s, "s", str(i)) for i, (t, s) in enumerate(zip(texts, scores))]
        got = await KeywordReranker().rerank(query, cs, len(cs))
        out.append([query, [int(c.document_id) for c in got]])
    return out


async def test_keyword_reranker_orders_are_as_recorded():
    got = await keyword_rerank_orders()
    assert got == recorded.load(__file__)["keyword_rerank_orders"]
    for (query, texts, scores), (_, order) in zip(keyword_rerank_inputs()[:4], got):
        cs = [RetrievalCandidate(t, s, "s", str(i)) for i, (t, s) in enumerate(zip(texts, scores))]
        assert order == [int(c.document_id) for c in reference_keyword(query, cs, len(cs))[0]]


@pytest.fixture
def fresh_flag():
    ce._CROSS_ENCODER_AVAILABLE = None
    yield
    ce._CROSS_ENCODER_AVAILABLE = None


async def test_cross_encoder_fallback_and_model(fresh_flag):
    r = CrossEncoderReranker()
    assert r.uses_fallback and ce._CROSS_ENCODER_AVAILABLE is False and r.name == "cross_encoder"
    assert CrossEncoderReranker._keyword_score("river water quality", "Water quality of the River!") == pytest.approx(2 / 3)
    a, b, c = cands(("A", 0.0), ("B", 0.0), ("C", 0.0))

    class Model:
        def __init__(self, values):
            self.values, self.calls = values, []

        def predict(self, pairs):
            self.calls.append((pairs, threading.current_thread() is threading.main_thread()))
            return self.values

    model = Model([0.1, 2.5, -1.0])
    m = CrossEncoderReranker(model=model)
    assert not m.uses_fallback
    got = await m.rerank("q", [a, b, c], 3)
    assert [(g.content, g.score) for g in got] == [("B", 2.5), ("A", 0.1), ("C", -1.0)]
    assert got[0] is not b and b.score == 0.0 and model.calls == [([["q", "A"], ["q", "B"], ["q", "C"]], False)]
    assert len(await m.rerank("q", [a, b, c], -1)) == 2
    assert [g.content for g in await CrossEncoderReranker(model=Model([1.0])).rerank("q", [a, b], 5)] == ["A"]
    assert [g.score for g in await r.rerank("  ", [a, b], 5)] == [0.0, 0.0]


def test_cross_encoder_loader_uses_the_optional_model_path(fresh_flag, monkeypatch, caplog):
    class CrossEncoder:
        def __init__(self, name, **kwargs):
            if not kwargs:
                raise RuntimeError("no gpu")
            self.kwargs = kwargs

    monkeypatch.setitem(sys.modules, "sentence_transformers", types.SimpleNamespace(CrossEncoder=CrossEncoder))
    with caplog.at_level(logging.WARNING, "quarlo.foundation.model_loading"):
        r = CrossEncoderReranker("m/x")
    assert r._model.kwargs == {"device": "cpu"} and "RAG cross-encoder 'm/x' failed to load" in caplog.text


def test_cross_encoder_construction_uses_the_module_loader_as_bound(monkeypatch):
    model = object()
    asked = []
    monkeypatch.setattr(ce, "_load_cross_encoder", lambda name: asked.append(name) or model)
    r = CrossEncoderReranker("m/replaced")
    assert r._model is model and not r.uses_fallback and asked == ["m/replaced"]


if __name__ == "__main__":
    recorded.write(__file__, {"keyword_rerank_orders": asyncio.run(keyword_rerank_orders())})
