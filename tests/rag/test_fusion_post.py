"""Fusion of per-provider candidate lists and the post-retrieval pipeline."""
from unittest import mock

import pytest
from rag_stand_ins import cand

from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import Compressor, Deduplicator, PostRetrievalPipeline, ScoreNormalizer


@pytest.mark.parametrize("strategy", ["rrf", "none", "RRF", ""])
async def test_empty_input_gives_a_new_list(strategy):
    engine = FusionEngine()
    assert await engine.fuse({}, strategy) == []
    assert await engine.fuse({"a": [], "b": []}, strategy) == []


async def test_rrf_sums_reciprocal_ranks_and_keeps_the_best_object():
    a1, a2 = cand("d1", 0.4), cand("d2", 0.3)
    b1, b2 = cand("d1", 0.9), cand("d3", 0.2)
    fused = await FusionEngine().fuse({"A": [a1, a2], "B": [b1, b2]})
    assert fused[0] is b1 and b1.score == pytest.approx(2 / 61) and a1.score == 0.4
    assert [c.document_id for c in fused] == ["d1", "d2", "d3"]  # 1/62 ties keep first-seen order
    assert fused[1].score == pytest.approx(1 / 62)


async def test_rrf_order_of_equal_scores_follows_provider_order():
    x, y = cand("x", 0.1), cand("y", 0.9)
    assert [c.document_id for c in await FusionEngine().fuse({"A": [x], "B": [y]})] == ["x", "y"]
    assert [c.document_id for c in await FusionEngine().fuse({"B": [y], "A": [x]})] == ["y", "x"]


async def test_rrf_repeats_in_one_list_and_identity_keys():
    d = cand("d", 0.5)
    twin1, twin2 = cand(None, 0.5, content="same"), cand(None, 0.5, content="same")
    empty_id = cand("", 0.1)
    fused = await FusionEngine().fuse({"A": [d, twin1, d, empty_id], "B": [twin1, twin2]})
    assert d.score == pytest.approx(1 / 61 + 1 / 63)
    assert twin1.score == pytest.approx(1 / 62 + 1 / 61)
    assert fused.count(d) == 1 and twin1 in fused and twin2 in fused and empty_id in fused


async def test_equal_scores_keep_the_first_object():
    first, second = cand("d", 0.5), cand("d", 0.5)
    assert (await FusionEngine().fuse({"A": [first], "B": [second]}))[0] is first


@pytest.mark.parametrize("strategy", ["none", "RRF", "other"])
async def test_no_fusion_dedupes_and_sorts_by_own_scores(strategy):
    low, high, other = cand("d", 0.2), cand("d", 0.7), cand("e", 0.5)
    fused = await FusionEngine().fuse({"A": [low, other], "B": [high]}, strategy)
    assert fused == [high, other] and fused[0] is high and high.score == 0.7 and low.score == 0.2


def test_private_paths():
    engine = FusionEngine()
    c = cand("d", 0.3)
    assert engine._rrf_fuse({"A": [c]}, k=0) == [c] and c.score == 1.0
    assert engine._no_fuse({"A": [cand("a", 0.1), cand("b", 0.2)]})[0].document_id == "b"


def test_steps():
    a, b, a2 = cand("a", 0.4, "k"), cand("b", 0.1, "m"), cand("a", 0.9, "k")
    assert Deduplicator().deduplicate([a, b, a2]) == [a2, b]
    items = [cand("x", 1.0, "k"), cand("y", 2.0, "m"), cand("z", 5.0, "m")]
    assert ScoreNormalizer().normalize(items) is items and [c.score for c in items] == [0.0, 0.25, 1.0]
    same = [cand("x", 3.0, "k"), cand("y", 3.0, "m")]
    assert [c.score for c in ScoreNormalizer().normalize(same)] == [0.5, 0.5]
    one_source = [cand("x", 7.0), cand("y", 1.0)]
    assert [c.score for c in ScoreNormalizer().normalize(one_source)] == [7.0, 1.0]
    empty = []
    assert ScoreNormalizer().normalize(empty) == [] and ScoreNormalizer().normalize(empty) is not empty
    many = [cand(str(i), i) for i in range(4)]
    assert Compressor().compress(many, 10) == many and Compressor().compress(many, 10) is not many
    assert Compressor().compress(many, 0) == []


class RecordingReranker:
    def __init__(self, error=None):
        self.calls, self.error = [], error

    async def rerank(self, query, candidates, top_k):
        self.calls.append((query, list(candidates), top_k))
        if self.error:
            raise self.error
        return list(reversed(candidates))


async def test_process_keeps_first_appearance_order_and_cuts():
    ten = [cand(f"d{i}", i, "k" if i % 2 else "m") for i in range(10)]
    out = await PostRetrievalPipeline().process({"A": ten[:5], "B": ten[5:]}, top_k=3)
    assert out == ten[:3]  # no sort: later, higher-scored candidates are cut
    dup_low, dup_high = cand("d", 0.4, "k"), cand("d", 0.9, "m")
    out = await PostRetrievalPipeline().process({"A": [dup_low, cand("e", 0.1, "k")], "B": [dup_high]})
    assert out[0] is dup_high and dup_high.score == 1.0


async def test_process_with_reranker_and_errors():
    reranker = RecordingReranker()
    items = [cand(f"d{i}", i / 10, "k") for i in range(8)]
    out = await PostRetrievalPipeline(reranker=reranker).process({"_fused": items}, top_k=3, query="q")
    assert reranker.calls[0][0] == "q" and reranker.calls[0][2] == 6
    assert out == list(reversed(items))[:3]
    failing = RecordingReranker(error=KeyError("boom"))
    with pytest.raises(KeyError):
        await PostRetrievalPipeline(reranker=failing).process({"A": items})
    assert await PostRetrievalPipeline(reranker=failing).process({"A": []}) == [] and len(failing.calls) == 1
    assert await PostRetrievalPipeline(reranker=object()).process({"A": items[:2]}) == items[:2]


async def test_process_uses_replaced_steps():
    class Keep:
        def deduplicate(self, c):
            return list(c)

        def normalize(self, c):
            return c

        def compress(self, c, max_items=10):
            return c[:1]

    step = Keep()
    p = PostRetrievalPipeline(deduplicator=step, normalizer=step, compressor=step)
    a = cand("a", 0.5)
    assert p._dedup is step and await p.process({"A": [a, a]}) == [a]
    assert isinstance(PostRetrievalPipeline()._dedup, Deduplicator)


async def test_candidates_that_are_not_records_are_read_by_attribute():
    class Plain:
        def __init__(self, doc, score, source):
            self.document_id, self.score, self.source_id, self.content = doc, score, source, ""

    a, b = Plain("a", 1, "k"), Plain("b", 3, "m")
    fused = await FusionEngine().fuse({"A": [a, b]}, "none")
    assert fused == [b, a]
    out = await PostRetrievalPipeline().process({"A": [a, b]})
    assert [c.score for c in out] == [0.0, 1.0]
    assert isinstance(RetrievalCandidate("c", 1.0, "k"), RetrievalCandidate)


@pytest.mark.parametrize("bad, kind", [(None, "NoneType"), (2.5, "float"), ("3", "str")])
@pytest.mark.parametrize("reranker", [None, RecordingReranker()])
async def test_counts_that_are_not_integers_are_refused_before_any_step(bad, kind, reranker):
    items = [cand("a", 1.0, "k"), cand("b", 3.0, "m")]
    with pytest.raises(TypeError, match=f"^top_k must be an int, not {kind} \\({bad!r}\\)$"):
        await PostRetrievalPipeline(reranker=reranker).process({"A": items}, top_k=bad)
    assert [c.score for c in items] == [1.0, 3.0] and (reranker is None or reranker.calls == [])
    with pytest.raises(TypeError, match=f"^max_items must be an int, not {kind} \\({bad!r}\\)$"):
        Compressor().compress(items, bad)


async def test_counts_beyond_the_machine_range_mean_all_and_negative_ones_none():
    items = [cand(f"d{i}", i, "k") for i in range(4)]
    assert await PostRetrievalPipeline().process({"A": items}, top_k=10 ** 30) == items
    assert Compressor().compress(items, 10 ** 30) == items and Compressor().compress(items, -(10 ** 30)) == []
    assert await PostRetrievalPipeline().process({"A": items}, top_k=-1) == []


@pytest.mark.parametrize("keyword, base, method", [
    ("deduplicator", Deduplicator, "deduplicate"),
    ("normalizer", ScoreNormalizer, "normalize"),
    ("compressor", Compressor, "compress"),
])
@pytest.mark.parametrize("form", ["subclass", "patched class"])
async def test_a_subclass_of_a_built_in_step_runs_its_own_method(keyword, base, method, form):
    calls = []
    built_in = getattr(base, method)

    def own(self, *args, **kwargs):
        calls.append(method)
        return built_in(self, *args, **kwargs)

    items = [cand("a", 0.9), cand("b", 0.5)]
    if form == "subclass":
        out = await PostRetrievalPipeline(**{keyword: type("Own", (base,), {method: own})()}).process({"A": items},
                                                                                                   top_k=2)
    else:
        with mock.patch.object(base, method, own):  # the pipeline's own default step, its method patched
            out = await PostRetrievalPipeline().process({"A": items}, top_k=2)
        # undone: the built-in pass again
        assert await PostRetrievalPipeline().process({"A": items}, top_k=2) == out and calls == [method]
    assert calls == [method] and [c.content for c in out] == [c.content for c in items]
