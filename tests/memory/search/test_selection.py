"""Selection features, the linear decision model and its file format, and the selection gate."""
import datetime as dt
import json
import logging
import math

import pytest

import quarlo.memory.selection as sel
from quarlo.memory.plan import StrategyType
from quarlo.memory.retrieval import RetrievalResult, ScoreBreakdown
from quarlo.memory.selection import FEATURE_NAMES, LinearDecisionModel, SelectionGate, build_features
from quarlo.memory.types import MemoryType

from .conftest import make_record

IDX = {n: i for i, n in enumerate(FEATURE_NAMES)}


def hit(id, score, **fields):
    return RetrievalResult(make_record(id, f"text {id}", **fields), score, StrategyType.KEYWORD)


def weights(**over):
    w = {n: 0.0 for n in FEATURE_NAMES}
    w.update(over)
    return w


def test_feature_names_and_list_statistics():
    assert len(FEATURE_NAMES) == 15 and FEATURE_NAMES[0] == "score" and FEATURE_NAMES[-1] == "half_life_days"
    hits = [hit("a", 3.0), hit("b", 1.0), hit("c", 2.0)]
    f = build_features(hits[1], hits)
    assert f[IDX["rank_norm"]] == 0.5 and f[IDX["score_ratio"]] == pytest.approx(1 / 3)
    assert f[IDX["score_z"]] == pytest.approx((1.0 - 2.0) / math.sqrt(2 / 3))
    assert f[IDX["candidate_count"]] == 3.0
    empty = build_features(hits[0], [])
    assert (empty[IDX["rank_norm"]], empty[IDX["score_ratio"]], empty[IDX["score_z"]],
            empty[IDX["candidate_count"]]) == (0.0, 0.0, 0.0, 1.0)
    tenth = [hit(str(i), 0.1) for i in range(3)]
    assert build_features(tenth[0], tenth)[IDX["score_z"]] in (0.0, -1.0)
    half = [hit(str(i), 0.5) for i in range(3)]
    assert build_features(half[0], half)[IDX["score_z"]] == 0.0
    dup = [hit("x", 1.0), hit("y", 0.5), hit("x", 0.2)]
    assert build_features(dup[2], dup)[IDX["rank_norm"]] == 0.0


def test_record_fields_age_and_profile():
    # Ages are measured against the wall clock at the call, so the times are set just before it.
    old = hit("o", 1.0, is_confirmed=True, is_disputed=True, importance_score=0.7,
              memory_type=MemoryType.PREFERENCE)
    old.entry.created_at = dt.datetime.now() - dt.timedelta(hours=36)
    f = build_features(old, [old])
    assert f[IDX["age_days"]] == pytest.approx(1.5, abs=1e-3) and f[IDX["confirmation"]] == 0.0
    assert f[IDX["importance"]] == 0.7 and f[IDX["source_reliability"]] == 0.5
    future = hit("f", 1.0, is_disputed=True)
    future.entry.created_at = dt.datetime.now() + dt.timedelta(hours=1)
    assert build_features(future, [future])[IDX["age_days"]] == 0.0
    assert build_features(future, [future])[IDX["confirmation"]] == -1.0
    aware = hit("z", 1.0)
    aware.entry.created_at = dt.datetime.now(dt.timezone.utc) - dt.timedelta(days=2)
    assert build_features(aware, [aware])[IDX["age_days"]] == pytest.approx(2.0, abs=1e-3)
    bare = hit("n", 0.9)
    bare.breakdown = None
    bare_f = build_features(bare, [bare])
    assert bare_f[IDX["keyword"]] == 0.0 and bare_f[IDX["embedding"]] == 0.0 and bare_f[0] == 0.9


def test_model_file_checks():
    names = list(FEATURE_NAMES)
    swapped = names[:]
    swapped[0], swapped[1] = swapped[1], swapped[0]
    with pytest.raises(ValueError, match=r"trained on 15 feature\(s\) that do not match the 15 this engine assembles "
                                         r"— the same names in a different ORDER; retrain it or pin the engine"):
        LinearDecisionModel.from_mapping({"feature_names": swapped, "weights": weights()})
    with pytest.raises(ValueError, match=r"trained on 16 .* unknown to this engine: \['extra'\]; retrain"):
        LinearDecisionModel.from_mapping({"feature_names": names + ["extra"]})
    with pytest.raises(ValueError, match=r"trained on 0 .* never declared: \['score', 'keyword'"):
        LinearDecisionModel.from_mapping({"feature_names": []})
    with pytest.raises(ValueError, match="declares no 'feature_names'"):
        LinearDecisionModel.from_mapping({"feature_names": None})
    with pytest.raises(ValueError, match=r"weights are missing \['score', .*'half_life_days'\]; a model must carry"):
        LinearDecisionModel.from_mapping({"feature_names": names})
    with pytest.raises(ValueError, match=r"^selection model bias must be a number, not 'abc'$"):
        LinearDecisionModel.from_mapping({"feature_names": names, "weights": weights(), "bias": "abc"})
    with pytest.raises(TypeError, match=r"^selection model bias must be a number, not NoneType \(None\)$"):
        LinearDecisionModel.from_mapping({"feature_names": names, "weights": weights(), "bias": None})
    with pytest.raises(TypeError):
        LinearDecisionModel.from_mapping({"feature_names": 3})
    m = LinearDecisionModel.from_mapping(json.loads(json.dumps({"feature_names": names, "weights": weights(score=2.0),
                                                                "bias": "0.25"})))
    assert m.feature_names == FEATURE_NAMES and m._bias == 0.25
    assert m.score([1.0] + [0.0] * 14) == 2.25
    with pytest.raises(ValueError, match="expected 15 features, got 3"):
        m.score([1.0, 2.0, 3.0])
    assert LinearDecisionModel.from_mapping({"feature_names": names, "weights": weights()})._bias == 0.0


def test_gate_selection_threshold_and_ceiling():
    class NoNames:
        def score(self, f):
            return 1.0

    with pytest.raises(ValueError, match=r"selection model was trained on \(\) but this engine assembles \('score',"):
        SelectionGate(NoNames())
    gate = SelectionGate(LinearDecisionModel(weights(score=1.0), bias=-0.5))
    hits = [hit("a", 0.5), hit("b", 0.500001), hit("c", 0.9), hit("d", 0.1)]
    kept, scored = gate.select_with_features(hits, None)
    assert [h.entry.id for h in kept] == ["b", "c"] and set(scored) == {"a", "b", "c", "d"}
    assert scored["c"] == build_features(hits[2], hits)[:11] + scored["c"][11:12] + build_features(hits[2], hits)[12:]
    assert gate.select(hits, 0) == [] and [h.entry.id for h in gate.select(hits, -1)] == ["b"]
    assert gate.select(hits, 10) == kept
    assert gate.select_with_features([], 3) == ([], {})
    none_kept, all_scored = SelectionGate(LinearDecisionModel(weights(), bias=-1)).select_with_features(hits, None)
    assert none_kept == [] and len(all_scored) == 4


def test_failing_model_keeps_every_hit_and_warns_once(caplog):
    class Flaky:
        feature_names = FEATURE_NAMES

        def __init__(self):
            self.calls = 0

        def score(self, features):
            self.calls += 1
            if self.calls == 2:
                raise ArithmeticError("boom")
            return 1.0

    sel._WARNED_FAILED.discard("Flaky")
    hits = [hit("a", 0.3), hit("b", 0.2), hit("c", 0.1)]
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.selection"):
        kept, scored = SelectionGate(Flaky()).select_with_features(hits, 2)
        assert [h.entry.id for h in kept] == ["a", "b"] and scored == {}
        SelectionGate(Flaky()).select_with_features(hits, None)
    warnings = [r for r in caplog.records if "selection model Flaky raised" in r.getMessage()]
    assert len(warnings) == 1 and warnings[0].exc_info is not None
    bad = SelectionGate(LinearDecisionModel(weights(score="x")))
    assert bad.select(hits, None) == hits


def test_select_keeps_what_a_subclasss_own_select_with_features_keeps():
    class OnlyFirst(SelectionGate):
        calls = 0

        def select_with_features(self, candidates, ceiling):
            type(self).calls += 1
            kept, scored = super().select_with_features(candidates, ceiling)
            return kept[:1], scored

    hits = [hit("a", 0.5), hit("b", 0.500001), hit("c", 0.9)]
    gate = OnlyFirst(LinearDecisionModel(weights(score=1.0), bias=-0.5))
    assert [h.entry.id for h in gate.select(hits, None)] == ["b"] and OnlyFirst.calls == 1
