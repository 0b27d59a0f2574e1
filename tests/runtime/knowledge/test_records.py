import dataclasses
import datetime as dt

import pytest

from quarlo.runtime.knowledge.contracts import (
    ChunkStrategy,
    Citation,
    CitationFormat,
    EmbeddingResult,
    KnowledgeChunk,
    KnowledgeRetrievalRequest,
    KnowledgeRetrievalResult,
    KnowledgeSource,
    KnowledgeStats,
    KnowledgeType,
    RetrievalCandidate,
    RetrievalRequest,
    RetrievalResponse,
    RetrievalStrategyType,
)
from quarlo.runtime.knowledge.contracts.models import PARENT_MARKER


def source(**kw):
    return KnowledgeSource("s1", "Title", "desc", "files", 3, dt.datetime(2024, 1, 1), **kw)


def test_source_defaults():
    before = dt.datetime.now(dt.timezone.utc)
    s = source()
    assert (s.state, s.metadata, s.config, s.indexed_at, s.error_message) == ("pending", {}, {}, None, None)
    assert before <= s.created_at <= s.updated_at
    assert s.created_at.tzinfo is not None and s.created_at.utcoffset() == dt.timedelta(0)


@pytest.mark.parametrize(
    "make, field",
    [
        (source, "metadata"),
        (source, "config"),
        (lambda: KnowledgeChunk("c", "t", "s", "T", 0, 1.0), "metadata"),
        (lambda: RetrievalCandidate(None, 1.0, None, "keyword"), "breakdown"),
        (lambda: KnowledgeRetrievalResult([], 0, [], "q", 1, 0, "s", "none", 0.0), "metadata"),
        (lambda: RetrievalRequest("q"), "filters"),
        (lambda: RetrievalResponse([], "s"), "metadata"),
    ],
)
def test_defaulted_mappings_are_fresh(make, field):
    a, b = make(), make()
    getattr(a, field)["k"] = 1
    assert getattr(b, field) == {}


def test_records_store_what_they_are_given():
    c = KnowledgeChunk(id=7, content=None, source_id="s", source_title="T", chunk_index=-1, score=2,
                       metadata=None)
    assert (c.id, c.content, c.score, c.metadata) == (7, None, 2, None)
    c.score = 0.5
    assert c.score == 0.5
    assert c == KnowledgeChunk(7, None, "s", "T", -1, 0.5, None, None)
    assert KnowledgeSource("a", "b", "c", "d", 1, None, state="bogus").state == "bogus"


@pytest.mark.parametrize(
    "build",
    [
        lambda: KnowledgeChunk("c", "t", "s", "T", 0),
        lambda: RetrievalCandidate(None, 1.0, None),
        lambda: KnowledgeRetrievalResult([], 0, [], "q", 1, 0, "s", "none"),
        lambda: Citation("s", "T", 0, nope=1),
    ],
)
def test_missing_or_unknown_fields(build):
    with pytest.raises(TypeError):
        build()


def test_other_defaults():
    cit = Citation("s", "T", 2)
    assert (cit.format, cit.page, cit.section, cit.url, cit.accessed_at) == ("inline", None, None, None, None)
    chunk = KnowledgeChunk("c", "t", "s", "T", 0, 1.0)
    assert chunk.citation is None and chunk.embedding is None
    chunk.embedding = [0.5, 1.0]
    assert chunk == KnowledgeChunk("c", "t", "s", "T", 0, 1.0, embedding=[0.5, 1.0])
    req = KnowledgeRetrievalRequest("q")
    assert (req.max_chunks, req.budget, req.include_citations, req.citation_format) == (10, 4000, True, "inline")
    assert (req.query_embedding, req.sources, req.strategy, req.reranker, req.similarity_threshold, req.filters,
            req.tenant) == (None,) * 7
    assert KnowledgeStats(1, 2, 3, ["p"]).last_ingest is None
    r = RetrievalRequest("q")
    assert (r.query_embedding, r.sources, r.top_k, r.metadata) == (None, None, 10, {})
    resp = RetrievalResponse([], "s")
    assert resp.latency_ms == 0.0
    resp.latency_ms = 12.5
    assert resp.latency_ms == 12.5


def test_enumerations():
    for enum in (KnowledgeType, ChunkStrategy, CitationFormat):
        assert enum.CUSTOM == "custom" and enum("custom") is enum.CUSTOM
    assert KnowledgeType("web") is KnowledgeType.WEB
    with pytest.raises(ValueError):
        KnowledgeType("WEB")
    assert len(RetrievalStrategyType) == 6 and RetrievalStrategyType("hybrid") == "hybrid"
    assert [m.value for m in ChunkStrategy] == ["fixed_size", "semantic", "recursive", "markdown_header", "custom"]
    assert PARENT_MARKER == "is_parent"


def test_embedding_result_is_immutable():
    r = EmbeddingResult([[1.0]], "m", 1)
    assert r.tokens_used == 0
    assert r == EmbeddingResult([[1.0]], "m", 1, 0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.model = "other"
