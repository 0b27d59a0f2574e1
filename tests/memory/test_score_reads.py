"""Scores and weights the memory package reads off hits, breakdowns, models and policies.

Each is a real number read as float() reads one (True is 1.0, NaN kept): a value of no number, such as
text a caller's model or hit hands back, is refused by a TypeError naming what was read and the value,
never a bare "must be real number" that leaves the caller to guess which of the scores was wrong.
"""
import asyncio
import types
from datetime import datetime

import pytest

import quarlo.memory.reranker as R
import quarlo.memory.reranker.cross_encoder as ce
from quarlo.memory.compressor import PriorityStrategy
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import CompositeScorer
from quarlo.memory.selection import build_features
from quarlo.memory.types import MemoryType

T0 = datetime(2024, 1, 1, 12)


def record(id="a", content="river stone"):
    return MemoryRecord(id, content, MemoryType.FACT, "t1", 1, {}, T0, T0)


def result(score=0.5, breakdown=None):
    hit = RetrievalResult(record(), 0.5, StrategyType.KEYWORD)
    if breakdown is not None:
        hit.breakdown = breakdown
    # A hit of the caller's own shape: the score as the caller's code left it.
    return types.SimpleNamespace(entry=hit.entry, score=score, breakdown=hit.breakdown, strategy=hit.strategy)


def cross_encoder(monkeypatch, values):
    class Model:
        # The cross-encoder's model, answering the given scores.
        def __init__(self, name, **kwargs):
            pass

        def predict(self, pairs):
            return values

    monkeypatch.setattr(ce, "_load_cross_encoder_cls", lambda: Model)
    return asyncio.run(R.CrossEncoderReranker("mini").rerank("q", [RetrievalResult(record(), 0.5, StrategyType.KEYWORD)]))


def policy_weight(value):
    policy = types.SimpleNamespace(entity_weight=value, concept_weight=0.4, keyword_weight=0.2, recency_weight=0.1,
                                   embedding_weight=0.0, importance_weight=0.2)
    plan = MemoryPlan(strategy=StrategyType.KEYWORD, query="river", top_k=5)
    return CompositeScorer(policy).score_many(plan, [record()])


CASES = {
    "cross-encoder score": lambda mp, v: cross_encoder(mp, [v]),
    "result score": lambda mp, v: asyncio.run(PriorityStrategy().compress([result(v)], 1000)),
    "candidate score": lambda mp, v: build_features(result(v), [result(v)]),
    "breakdown embedding": lambda mp, v: asyncio.run(R.KeywordReranker().rerank(
        "river", [result(0.5, types.SimpleNamespace(embedding=v))])),
    "scoring policy weight": lambda mp, v: policy_weight(v),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_score_of_no_number_is_refused_by_name(name, monkeypatch):
    with pytest.raises(TypeError) as refused:
        CASES[name](monkeypatch, "x\udc80")
    text = str(refused.value)
    assert name in text and "must be a number" in text and "'x\\udc80'" in text, text


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_bool_is_read_as_float_reads_it(name, monkeypatch):
    assert CASES[name](monkeypatch, True)  # taken, as float(True) is 1.0: the call answers
