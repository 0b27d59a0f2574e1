import logging
import threading

import pytest

from knowledge_standins import chunk, source
from quarlo.runtime.knowledge import (
    ChunkDeduplicator,
    ChunkSelector,
    FusionStrategy,
    Reranker,
    RRFFusion,
    RRFReranker,
    ScoreNormalizer,
    SourceSelector,
    WeightedFusion,
)
from quarlo.runtime.knowledge import cross_encoder as ce
from quarlo.runtime.knowledge.contracts import RetrievalCandidate


def cand(cid, score=0.0, sid="s1", strategy="semantic", breakdown=None):
    return RetrievalCandidate(chunk(cid, f"text {cid}", sid), score, source(sid), strategy, breakdown or {})


def ids(candidates):
    return [c.chunk.id for c in candidates]


# ---- reciprocal-rank reranker and normaliser ----


async def test_rrf_reranker_orders_by_summed_reciprocal_rank():
    r = RRFReranker()
    assert isinstance(r, Reranker) and r.name == "rrf" and r._k == 60
    a, b, c = cand("A", 0.1), cand("B", 0.9), cand("C", 0.5)
    got = await r.rerank("q", [a, b, c], 2)
    assert got == [a, b] and got[0] is a and a.score == 0.1
    a1, a2 = cand("A"), cand("A")
    got = await r.rerank("q", [a1, b, a2], 5)
    assert got[0] is a2 and got[1] is b
    assert await r.rerank("q", [], 3) == [] and await r.rerank("q", [a, b], 0) == []


@pytest.mark.parametrize("k", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
async def test_rrf_reranker_with_the_largest_k_sums_as_a_large_one(k):
    # A chunk seen twice outranks one seen once however large k is: k plus a position never wraps.
    a1, b, a2 = cand("A"), cand("B"), cand("A")
    assert ids(await RRFReranker(k=10**6).rerank("q", [a1, b, a2], 5)) == ["A", "B"]
    assert ids(await RRFReranker(k=k).rerank("q", [a1, b, a2], 5)) == ["A", "B"]


@pytest.mark.parametrize(
    "scores, expected",
    [([], []), ([7], [0.5]), ([2, 2, 2], [0.5] * 3), ([1, 3], [0.0, 1.0]), ([-2, 0, 2], [0.0, 0.5, 1.0]),
     ([3, 1, 2], [1.0, 0.0, 0.5])],
)
def test_normalize_min_max(scores, expected):
    given = list(scores)
    assert ScoreNormalizer().normalize_min_max(given) == expected
    assert given == scores


# ---- fusion ----


def test_rrf_fusion_merges_in_place_with_the_calls_constant():
    f = RRFFusion(10)
    assert isinstance(f, FusionStrategy) and f.name == "rrf" and f._k == 10
    a1 = cand("A", breakdown={"a": 0.9})
    b = cand("B", breakdown={"a": 0.1})
    a2 = cand("A", strategy="keyword", breakdown={"b": 3.1})
    out = f.fuse([[a1, b], [cand("X"), cand("Y"), a2]])
    assert out[0] is a1 and a1.score == 1 / 61 + 1 / 63
    assert a1.breakdown == {"a": 0.9, "b": 3.1} and a1.strategy == "rrf"
    assert a2.score == 0.0 and a2.breakdown == {"b": 3.1}
    assert ids(out) == ["A", "X", "B", "Y"]  # B and Y tie: first seen first
    assert f.fuse([[cand("A")]], 10)[0].score == 1 / 11
    assert f.fuse([]) == [] and f.fuse([[], []]) == []


def test_rrf_fusion_same_key_keeps_the_first_label_and_breakdowns_stay_separate():
    first = cand("A", breakdown={"a": 0.9})
    second = cand("A", strategy="keyword", breakdown={"a": 0.4})
    source_breakdown = first.breakdown
    [out] = RRFFusion().fuse([[first], [second]])
    assert out is first and out.strategy == "semantic" and out.breakdown == {"a": 0.4}
    assert out.breakdown is not source_breakdown and source_breakdown == {"a": 0.9}
    lone = cand("L")
    assert RRFFusion().fuse([[lone]])[0].breakdown == {} and lone.strategy == "semantic"


@pytest.mark.parametrize("weight,error", [("x", ValueError), (object(), TypeError)])
def test_weighted_fusion_names_a_weight_that_is_no_number(weight, error):
    with pytest.raises(error, match=r"^weights must be a number, not "):
        WeightedFusion([weight]).fuse([[cand("A", 1.0)]])
    assert WeightedFusion(["2", True]).fuse([[cand("A", 1.0)], [cand("B", 1.0)]])[0].score == 1.0  # float() of each


def test_weighted_fusion():
    x1, x2 = cand("X", 3.0), cand("X", 2.0)
    lists = [[cand("P", 1.0), x1], [cand("Q", 1.0), x2, cand("R", 3.0)]]
    f = WeightedFusion([2.0, 1.0])
    assert isinstance(f, FusionStrategy) and f.name == "weighted"
    out = f.fuse(lists)
    assert out[0] is x1 and x1.score == 2.5
    assert WeightedFusion().fuse([[cand("A", 5.0)]])[0].score == 0.5
    with pytest.raises(ValueError, match=r"^Number of weights \(2\) must match number of ranked lists \(3\)$"):
        WeightedFusion([1.0, 1.0]).fuse([[], [], []])
    with pytest.raises(ValueError, match=r"\(1\) must match number of ranked lists \(0\)"):
        WeightedFusion([1.0]).fuse([])
    with pytest.raises(ValueError, match=r"\(0\) must match"):
        WeightedFusion([]).fuse([[], []])
    none_weights = WeightedFusion()
    none_weights.fuse([[cand("A", 1.0)], [cand("B", 1.0)]])
    assert none_weights._weights is None and WeightedFusion().fuse([]) == []
    weights = [1.0]
    shared = WeightedFusion(weights)
    weights.append(0.0)
    assert len(shared.fuse([[cand("A", 1.0)], [cand("B", 1.0)]])) == 2
    many = [[cand(f"c{i}", float(i)) for i in range(80)]]
    assert len(WeightedFusion().fuse(many)) == 60
    kept = cand("K", 7.0)
    assert WeightedFusion().fuse([[kept]], 0) == [] and kept.score == 7.0


# ---- selection ----


def test_source_selector_groups_by_source_id_in_first_appearance():
    cands = [cand("a1", 0.1, "a"), cand("b1", 0.9, "b"), cand("a2", 0.3, "a"), cand("b2", 0.8, "b"), cand("a3", 0.2, "a")]
    s = SourceSelector(2)
    assert ids(s.select(cands)) == ["a2", "a3", "b1", "b2"]
    assert s.select(cands, 0) == [] and ids(s.select(cands, None)) == ["a2", "a3", "b1", "b2"]
    assert ids(SourceSelector().select(cands, 1)) == ["a2", "b1"] and s._max_per_source == 2
    assert SourceSelector().select([]) == []


def test_chunk_selector_and_deduplicator_keep_input_records():
    a, b, c = cand("a", 0.5), cand("b", 0.5), cand("c", 0.9)
    got = ChunkSelector(2).select([a, b, c])
    assert got == [c, a] and got[1] is a
    assert ChunkSelector().select([a, b, c]) == [c, a, b]
    dup = cand("a", 0.99)
    assert ChunkDeduplicator().deduplicate([a, b, dup, c]) == [a, b, c]
    assert ChunkDeduplicator().deduplicate([]) == [] and ChunkSelector().select([]) == []


# ---- cross-encoder ----


@pytest.fixture
def fresh_flag():
    ce._CROSS_ENCODER_AVAILABLE = None
    yield
    ce._CROSS_ENCODER_AVAILABLE = None


async def test_cross_encoder_falls_back_to_keyword_overlap_without_the_model_runtime(fresh_flag, caplog):
    with caplog.at_level(logging.WARNING):
        r = ce.CrossEncoderReranker()
    assert r._model is None and ce._CROSS_ENCODER_AVAILABLE is False and caplog.records == []
    assert isinstance(r, Reranker) and r.name == "cross_encoder"
    a = RetrievalCandidate(chunk("a", "the cat eats"), 0.9, source("s1"), "rrf", {"k": 1.0})
    b = RetrievalCandidate(chunk("b", "dog food here"), 0.8, source("s1"), "rrf")
    c = RetrievalCandidate(chunk("c", "nothing here"), 0.7, source("s1"), "rrf")
    got = await r.rerank("Cat food", [a, b, c], 2)
    assert ids(got) == ["a", "b"] and [g.score for g in got] == [0.5, 0.5]
    assert got[0] is not a and got[0].chunk.score == 0.5 and a.score == 0.9 and a.chunk.score == 0.0
    assert got[0].breakdown is a.breakdown and got[0].source is a.source
    assert await r.rerank("q", [], 3) == []
    assert ids(await r.rerank("", [c, b], 5)) == ["c", "b"]
    # Later constructions skip the import altogether.
    assert ce._load_cross_encoder_cls() is None and ce.CrossEncoderReranker("other/model")._model is None


@pytest.mark.parametrize(
    "query, content, score", [("cat cat", "cat", 1.0), ("cat", "cat.", 0.0), ("", "x", 0.0), ("A b", "a B c", 1.0)]
)
def test_keyword_score(query, content, score):
    assert ce.CrossEncoderReranker._keyword_score(query, content) == score


async def test_cross_encoder_uses_an_injected_model_on_a_worker_thread(fresh_flag):
    class Model:
        def __init__(self, values):
            self.values = values
            self.calls = []

        def predict(self, pairs):
            self.calls.append((pairs, threading.current_thread() is threading.main_thread()))
            return self.values

    model = Model([0.1, 2.0, 0.7])
    r = ce.CrossEncoderReranker(model=model)
    assert ce._CROSS_ENCODER_AVAILABLE is None  # nothing imported
    cs = [cand("a"), cand("b"), cand("c")]
    got = await r.rerank("q", cs, 5)
    assert ids(got) == ["b", "c", "a"] and got[0].score == 2.0
    assert model.calls == [([["q", "text a"], ["q", "text b"], ["q", "text c"]], False)]
    short = await ce.CrossEncoderReranker(model=Model([1.0])).rerank("q", cs, 5)
    assert ids(short) == ["a"]
    with pytest.raises(ValueError):
        await ce.CrossEncoderReranker(model=Model(["x"])).rerank("q", cs, 5)


def test_cross_encoder_loads_a_model_class_through_the_optional_loader(fresh_flag, monkeypatch, caplog):
    import sys
    import types

    built = []

    class CrossEncoder:
        def __init__(self, name, **kwargs):
            built.append((name, kwargs))
            if not kwargs:
                raise RuntimeError("no gpu")

    monkeypatch.setitem(sys.modules, "sentence_transformers", types.SimpleNamespace(CrossEncoder=CrossEncoder))
    with caplog.at_level(logging.WARNING, "quarlo.foundation.model_loading"):
        r = ce.CrossEncoderReranker("m/x")
    assert built == [("m/x", {}), ("m/x", {"device": "cpu"})] and isinstance(r._model, CrossEncoder)
    assert "knowledge cross-encoder 'm/x' failed to load" in caplog.text
    assert ce._CROSS_ENCODER_AVAILABLE is True


def test_cross_encoder_construction_uses_the_module_loader_as_bound(fresh_flag, monkeypatch):
    class Stub:
        def __init__(self, name, **kwargs):
            self.name = name

        def predict(self, pairs):
            return [1.0] * len(pairs)

    monkeypatch.setattr(ce, "_load_cross_encoder_cls", lambda: Stub)
    r = ce.CrossEncoderReranker("m/y")
    assert isinstance(r._model, Stub) and r._model.name == "m/y"
    assert ce._CROSS_ENCODER_AVAILABLE is None
