"""Contradiction signals and the intelligence engine: vocabulary, embedding and lexical arms, the
scorer hook, the inert warning, the three scores and contradiction findings."""
import datetime as dt
import logging

import pytest

from quarlo.memory import contradiction as c
from quarlo.memory.contracts import MemoryClassification, MemoryContradiction
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

NOW = dt.datetime(2025, 1, 1)
ENGINE = IntelligenceEngine()


@pytest.fixture(autouse=True)
def clean_state():
    c.set_negation_vocabulary(None)
    c.set_nli_scorer(None)
    c._INERT_REPORTED = False
    yield
    c.set_negation_vocabulary(None)
    c.set_nli_scorer(None)


def make(id="m", content="c", embedding=None, **kw):
    return MemoryRecord(id=id, content=content, memory_type=MemoryType.FACT, tenant="t", version=1, metadata={},
                        created_at=NOW, updated_at=NOW, embedding=embedding, **kw)


def test_without_vocabulary_only_same_topic_signals_arise():
    assert c.contradiction_signal("the cache is warm", "the cache is not warm") is None
    # One side's tokens a subset of the other's: nothing distinctive, so no same-topic signal either.
    assert c.contradiction_signal("the cache is warm", "the cache is not warm", [1.0, 0.0], [1.0, 0.0]) is None
    s = c.contradiction_signal("the cache is warm", "the cache is cold", [1.0, 0.0], [1.0, 0.0])
    assert s == c.ContradictionSignal(0.5, "similar topic \u2014 possible restatement, not a verified contradiction",
                                      "embedding_topical", ("cache", "is", "the"), False)


def test_lexical_arm_needs_three_shared_words():
    c.set_negation_vocabulary(["NOT"])
    s = c.contradiction_signal("the cache is warm", "the cache is not warm")
    assert (s.confidence, s.reason, s.method, s.shared_words, s.opposition) == (
        0.7, "negation detected", "lexical", ("cache", "is", "the", "warm"), True)
    assert c.contradiction_signal("cache warm", "cache not warm") is None
    assert c.contradiction_signal("the cache is not warm", "the cache is not warm!") is None  # both negated
    assert c.contradiction_signal("the cache is warm", "the cache is not, warm") is None  # "not," is no negation


@pytest.mark.parametrize("cos_vectors, confidence", [
    (([1.0, 0.0], [1.0, 0.0]), 0.95),
    (([1.0, 0.0], [0.75, (1 - 0.75 ** 2) ** 0.5]), 0.75),
])
def test_embedding_arm_with_negation(cos_vectors, confidence):
    c.set_negation_vocabulary(["not"])
    s = c.contradiction_signal("warm", "not warm", *cos_vectors)
    assert s.method == "embedding" and s.opposition and s.confidence == pytest.approx(confidence)


def test_same_topic_confidence_rounding_and_threshold():
    a = [1.0, 0.0]
    b875 = [0.875, (1 - 0.875 ** 2) ** 0.5]
    s = c.contradiction_signal("alpha beta", "alpha gamma", a, b875)
    assert s.confidence == 0.438
    assert c.contradiction_signal("alpha beta", "alpha gamma", a, [0.74, (1 - 0.74 ** 2) ** 0.5]) is None
    assert c.contradiction_signal("Same text", " same TEXT ", a, a) is None
    assert c.contradiction_signal("same text", "same text", a, a) is None


def test_scorer_hook_only_with_both_embeddings():
    seen = []
    verdict = c.ContradictionSignal(0.99, "model", "nli", (), True)

    def scorer(*args):
        seen.append(args)
        return verdict

    c.set_nli_scorer(scorer)
    assert c.nli_scorer() is scorer
    assert c.contradiction_signal("a", "b") is None and seen == []
    assert c.contradiction_signal("a", "b", [], []) is verdict  # an empty embedding counts as present
    c.set_nli_scorer(lambda *a: None)
    assert c.contradiction_signal("x y", "x z", [1.0], [1.0]).method == "embedding_topical"

    def broken(*a):
        raise RuntimeError("model down")

    c.set_nli_scorer(broken)
    with pytest.raises(RuntimeError, match="model down"):
        c.contradiction_signal("a", "b", [1.0], [1.0])


def test_vocabulary_setter():
    with pytest.raises(ValueError) as info:
        c.set_negation_vocabulary("Not")
    assert str(info.value) == ("negation vocabulary must be a sequence of WORDS, not a single string: 'Not' would be "
                               "read letter by letter as ['n', 'o', 't']. Write ['Not'] instead.")
    c.set_negation_vocabulary(["Nicht", "NOT"])
    assert c.negation_vocabulary() == frozenset({"nicht", "not"})
    c.set_negation_vocabulary([])
    assert c.negation_vocabulary() == frozenset()


def test_report_if_inert_logs_once_per_cleared_vocabulary(caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.memory.contradiction")
    c.report_if_inert()
    c.report_if_inert()
    assert len(caplog.records) == 1 and "no negation vocabulary has been taught" in caplog.records[0].getMessage()
    c.set_negation_vocabulary(["not"])
    c.report_if_inert()
    c.set_negation_vocabulary(None)
    c.report_if_inert()
    assert len(caplog.records) == 2


@pytest.mark.parametrize("a, b", [([1, 2], [1, 2, 3]), ([], []), ([0, 0], [1, 2])])
def test_cosine_degenerate(a, b):
    assert c.cosine_similarity(a, b) == 0.0


def test_cosine_value():
    assert c.cosine_similarity([1, 2, 3], [2, 4, 6]) == pytest.approx(1.0)
    assert c.cosine_similarity([1, 0], [-1, 0]) == -1.0


@pytest.mark.parametrize("kw, importance, confidence, quality", [
    (dict(source_reliability=0.8), 0.5, 0.5, 0.5),
    (dict(source_reliability=0.2), 0.5, 0.5, 0.5),
    (dict(source_reliability=0.1, is_disputed=True), 0.5, 0.0, 0.5),
    (dict(source_reliability=0.9, is_disputed=True), 0.7, 0.5, 0.5),
    (dict(is_confirmed=True, is_disputed=True, source_reliability=0.0), 0.5, 0.7, 0.5),
    (dict(content="x" * 51, related_to=["a"], tags=["t"], category="c", source_reliability=0.9),
     0.8999999999999999, 0.8, 0.8999999999999999),
    (dict(content="x" * 50), 0.5, 0.5, 0.7),
    (dict(content="x" * 20, tags=[], category=""), 0.5, 0.5, 0.5),
])
def test_scores(kw, importance, confidence, quality):
    rec = make(**kw)
    assert (ENGINE.score_importance(rec), ENGINE.score_confidence(rec), ENGINE.score_quality(rec)) == (
        importance, confidence, quality)


@pytest.mark.parametrize("reliability", [True, "0.9", None])
@pytest.mark.parametrize("score", ["score_importance", "score_confidence"])
def test_a_reliability_of_no_number_is_refused_by_name(score, reliability):
    with pytest.raises(TypeError, match=r"^MemoryRecord source_reliability must be a number, not "):
        getattr(ENGINE, score)(make(source_reliability=reliability))


def test_classify_copies_the_record_fields():
    rec = make(category="work", tags=["a"])
    assert ENGINE.classify(rec) == MemoryClassification(MemoryType.FACT, "work", ["a"])


def test_detect_contradictions():
    item = make("new", "the cache is not warm")
    stored = [make("old", "the cache is warm"), make("other", "the weather is nice today"), item]
    assert ENGINE.detect_contradictions(item, stored) == []  # no vocabulary: nothing opposes
    c.set_negation_vocabulary(["not"])
    assert ENGINE.detect_contradictions(item, stored) == [
        MemoryContradiction("new", ["old"], 0.7, "negation detected")]
    # Same-topic signals never become contradictions.
    a = make("a", "alpha beta", embedding=[1.0, 0.0])
    assert ENGINE.detect_contradictions(a, [make("b", "alpha gamma", embedding=[1.0, 0.0])]) == []
    assert ENGINE.detect_contradictions(item, []) == []
