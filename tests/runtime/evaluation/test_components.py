"""The evaluation runtime's components that applications call themselves: the four further
strategies, the confidence assessor, the recommendation and report generators, and the scorers."""
import asyncio
import math

import pytest

from quarlo.runtime.evaluation import (
    AIAssistedStrategy,
    CompositeScorer,
    CompositeStrategy,
    EvaluationContext,
    EvaluationRecommendation,
    EvaluationScore,
    EvaluationType,
    HumanInLoopStrategy,
    InMemoryConfidenceAssessor,
    InMemoryRecommendationGenerator,
    InMemoryReportGenerator,
    MetricBasedStrategy,
    MultiCriteriaScorer,
    QualityAssessment,
    QualityCategory,
    RecommendationPriority,
    RecommendationType,
    WeightedScorer,
)
import quarlo.runtime.evaluation.strategies as strategies_pkg
import quarlo.runtime.evaluation.scoring as scoring_pkg


class Scripted:
    def __init__(self, scores=(), types=(EvaluationType.AUTOMATIC,), error=None):
        self._types, self._scores, self._error, self.calls = list(types), scores, error, 0

    @property
    def supported_types(self):
        return list(self._types)

    async def evaluate(self, context):
        self.calls += 1
        await asyncio.sleep(0)
        if self._error is not None:
            raise self._error
        return [EvaluationScore(metric_name=m, score=s, confidence=c) for m, s, c in self._scores]


class Child:
    def __init__(self, scores=(), error=None):
        self.scores, self.error, self.calls = scores, error, 0

    async def execute(self, context, evaluators):
        self.calls += 1
        if self.error is not None:
            raise self.error
        return [EvaluationScore(metric_name=m, score=s) for m, s in self.scores]


def test_strategies_package_order():
    assert strategies_pkg.__all__ == ["AIAssistedStrategy", "CompositeStrategy", "HumanInLoopStrategy",
                                      "MetricBasedStrategy", "RuleBasedStrategy"]
    names = [cls().name for cls in (AIAssistedStrategy, CompositeStrategy, HumanInLoopStrategy, MetricBasedStrategy)]
    assert names == ["ai_assisted", "composite", "human_in_loop", "metric_based"]


# ---- metric-based ---------------------------------------------------------------------------


@pytest.mark.parametrize("entries, weight, normalized", [
    ([{"metric_name": "response_quality", "weight": 0.5}], 0.5, 0.4),
    ([{"metric_name": "response_quality"}], 1.0, 0.8),
    ([{"metric_name": "response_quality", "weight": 2}], 2.0, 1.6),
    ([{"metric_name": "response_quality", "weight": " 0.25 "}], 0.25, 0.2),
    ([{"metric_name": "response_quality", "weight": 0.2}, {"metric_name": "response_quality", "weight": 0.9}], 0.9, 0.8 * 0.9),
    ([{"metric_name": "", "weight": 0.1}, {"weight": 0.3}, {"metric_name": "other", "weight": 3}], 1.0, 0.0),
])
async def test_metric_based_reweights(entries, weight, normalized):
    ev = Scripted([("response_quality", 0.8, 0.5), ("kept", 0.3, 0.5)])
    context = EvaluationContext(metadata={"metrics": entries})
    scores = await MetricBasedStrategy().execute(context, [ev])
    assert [s.metric_name for s in scores] == ["response_quality", "kept"]
    assert scores[0].weight == weight and scores[0].normalized_score == pytest.approx(normalized)
    assert (scores[1].weight, scores[1].normalized_score) == (1.0, 0.0)


@pytest.mark.parametrize("entries, error", [
    ([{"metric_name": "response_quality", "weight": None}], TypeError),
    ([{"metric_name": "response_quality", "weight": "heavy"}], ValueError),
    (None, TypeError),
    (["not a dict"], AttributeError),
])
async def test_metric_based_bad_weights_fail_after_evaluators_with_nothing_changed(entries, error):
    ev = Scripted([("response_quality", 0.8, 0.5)])
    with pytest.raises(error):
        await MetricBasedStrategy().execute(EvaluationContext(metadata={"metrics": entries}), [ev])
    assert ev.calls == 1


async def test_metric_based_no_match_no_weights():
    assert await MetricBasedStrategy().execute(EvaluationContext(metadata={"metrics": [{"metric_name": "a"}]}), []) == []
    assert MetricBasedStrategy()._build_metric_weights([{"metric_name": "a", "weight": True}]) == {"a": 1.0}


# ---- human in the loop, AI-assisted ---------------------------------------------------------


async def test_human_in_loop_appends_marker():
    context = EvaluationContext(execution_id="", evaluation_type=EvaluationType.HUMAN_FEEDBACK,
                                metadata={"human_rating": 5})
    skipped = Scripted([("x", 1.0, 0.5)], types=[EvaluationType.GOAL])
    scores = await HumanInLoopStrategy().execute(context, [Scripted([("a", 0.5, 0.5)], types=[EvaluationType.HUMAN_FEEDBACK]), skipped])
    assert [s.metric_name for s in scores] == ["a", "human_review_required"] and skipped.calls == 0
    marker = scores[-1]
    assert (marker.score, marker.weight, marker.normalized_score, marker.confidence) == (1.0, 1.0, 1.0, 1.0)
    assert marker.reasoning == "Evaluation marked for human review"
    assert list(marker.metadata.items()) == [("human_review", True), ("execution_id", ""),
                                             ("evaluation_type", EvaluationType.HUMAN_FEEDBACK)]
    again = await HumanInLoopStrategy().execute(context, [])
    assert len(again) == 1 and again[0].score_id != marker.score_id
    with pytest.raises(KeyError):
        await HumanInLoopStrategy().execute(context, [Scripted(error=KeyError("k"), types=[EvaluationType.HUMAN_FEEDBACK])])


@pytest.mark.parametrize("verdict, model, confidence", [
    (None, "unknown", 0.5),
    ({"model": "judge-1", "confidence": "0.9"}, "judge-1", 0.9),
    ({"model": 7}, 7, 0.5),
])
async def test_ai_assisted_folds_the_verdict(verdict, model, confidence):
    metadata = {} if verdict is None else {"ai_assisted": verdict}
    ev = Scripted([("a", 0.4, 0.7), ("b", 0.6, 0.1)])
    scores = await AIAssistedStrategy().execute(EvaluationContext(metadata=metadata), [ev])
    assert [s.metric_name for s in scores] == ["a", "b", "ai_assisted_confidence"]
    assert scores[0].confidence == pytest.approx((0.7 + confidence) / 2) and scores[0].metadata == {"ai_model": model}
    assert scores[0].score == 0.4
    last = scores[-1]
    assert (last.score, last.weight, last.normalized_score, last.confidence) == (confidence, 0.5, confidence, confidence)
    assert last.reasoning == f"AI model: {model}" and last.metadata == {"model": model}


# ---- composite strategy ---------------------------------------------------------------------


async def test_composite_aggregates_children():
    one = await CompositeStrategy([Child([("a", 0.25), ("b", 0.75)])]).execute(EvaluationContext(), [])
    agg = one[-1]
    assert (agg.metric_name, agg.score, agg.normalized_score, agg.weight, agg.confidence) == (
        "composite_aggregate", 0.5, 0.5, 1.0, 0.7)
    assert agg.reasoning == "Composite aggregate from 1 strategies"
    assert agg.metadata == {"strategy_count": 1, "total_scores": 1}
    three = await CompositeStrategy([Child([("a", 2.0)]), Child(), Child([("c", -1.0)])]).execute(EvaluationContext(), [])
    assert three[-1].metadata == {"strategy_count": 3, "total_scores": 1} and three[-1].score == 0.5
    assert await CompositeStrategy().execute(EvaluationContext(), []) == []
    assert await CompositeStrategy([Child(), Child()]).execute(EvaluationContext(), []) == []


async def test_composite_holds_the_callers_list_only_when_non_empty():
    empty = []
    c = CompositeStrategy(empty)
    empty.append(Child([("a", 1.0)]))
    assert await c.execute(EvaluationContext(), []) == []
    children = [Child([("a", 1.0)])]
    c = CompositeStrategy(children)
    children.append(Child([("b", 0.0)]))
    assert len(await c.execute(EvaluationContext(), [])) == 3


async def test_composite_stops_at_a_failing_child():
    later = Child([("z", 1.0)])
    with pytest.raises(RuntimeError):
        await CompositeStrategy([Child([("a", 1.0)]), Child(error=RuntimeError("x")), later]).execute(EvaluationContext(), [])
    assert later.calls == 0


# ---- confidence, recommendations, report ----------------------------------------------------


@pytest.mark.parametrize("category, score, expected", [
    ("GOOD", 0.0, 0.65), ("POOR", 0.0, 0.25), ("AVERAGE", 0.5, 0.6), ("CRITICAL", 1.0, 0.35),
    ("EXCELLENT", 1.0, 1.0), ("CRITICAL", -1.0, 0.0), ("AVERAGE", 2.0, 1.0),
])
async def test_confidence(category, score, expected):
    qa = QualityAssessment(quality_category=getattr(QualityCategory, category), quality_score=score)
    assert await InMemoryConfidenceAssessor().assess(qa, EvaluationContext()) == pytest.approx(expected)


async def test_confidence_for_an_unknown_category_uses_half():
    qa = QualityAssessment(quality_category="unknown", quality_score=0.5)
    assert await InMemoryConfidenceAssessor().assess(qa, None) == pytest.approx(0.5)


@pytest.mark.parametrize("category, score, confidence, weaknesses, expected", [
    ("AVERAGE", 0.5, 0.5, [], [("MAINTAIN", "LOW", "Quality meets expectations \u2014 maintain current approach",
                                "No issues detected", 0.0)]),
    ("CRITICAL", 0.1, 0.3, ["w1", "w2", "w3", "w4"], [
        ("RETRY", "HIGH", "Quality is below threshold \u2014 consider retrying", "Quality score 0.10", 0.3),
        ("HUMAN_REVIEW", "MEDIUM", "Low confidence \u2014 consider human review", "Confidence 0.30", 0.2),
        ("IMPROVE", "MEDIUM", "Address weaknesses: w1, w2, w3", "Weaknesses identified in quality assessment", 0.25)]),
    ("EXCELLENT", 1.0, 0.49, [], [("HUMAN_REVIEW", "MEDIUM", "Low confidence \u2014 consider human review",
                                   "Confidence 0.49", 0.2)]),
    ("POOR", 0.456, 0.9, [], [("RETRY", "HIGH", "Quality is below threshold \u2014 consider retrying",
                               "Quality score 0.46", 0.3)]),
    ("GOOD", 0.8, 0.8, [""], [("IMPROVE", "MEDIUM", "Address weaknesses: ", "Weaknesses identified in quality assessment", 0.25)]),
])
async def test_recommendations(category, score, confidence, weaknesses, expected):
    qa = QualityAssessment(quality_category=getattr(QualityCategory, category), quality_score=score, weaknesses=weaknesses)
    got = await InMemoryRecommendationGenerator().generate(qa, confidence, EvaluationContext())
    assert [(r.recommendation_type.name, r.priority.name, r.description, r.rationale, r.estimated_impact) for r in got] == expected
    assert all(isinstance(r, EvaluationRecommendation) and r.metadata == {} and len(r.recommendation_id) == 36 for r in got)


async def test_report_summary_and_shared_parts():
    scores = {}
    qa = QualityAssessment(quality_category=QualityCategory.GOOD, quality_score=0.8512)
    recs = [EvaluationRecommendation(), EvaluationRecommendation()]
    gen = InMemoryReportGenerator()
    report = await gen.generate(scores, qa, 0.8, recs, EvaluationContext())
    assert report.summary == "Overall score: 0.85; Quality: good; Confidence: 0.80; 2 recommendation(s)"
    assert report.score_breakdown is scores and report.quality_assessment is qa and report.recommendations is recs
    scores["late"] = 1.0
    assert report.score_breakdown == {"late": 1.0}
    plain = await gen.generate({}, QualityAssessment(), 0.0, [], None)
    assert plain.summary == "Overall score: 0.00; Quality: average; Confidence: 0.00"
    assert plain.report_id != report.report_id
    tie = await gen.generate({}, QualityAssessment(quality_score=0.125), -1.5, [1], None)
    assert tie.summary == "Overall score: 0.12; Quality: average; Confidence: -1.50; 1 recommendation(s)"


# ---- scorers --------------------------------------------------------------------------------


def s(name, score=0.0, normalized=0.0, weight=1.0):
    return EvaluationScore(metric_name=name, score=score, normalized_score=normalized, weight=weight)


async def test_scorers_worked_example():
    entries = [s("relevance", 8.0, 0.75), s("clarity", 2.0, 0.25)]
    weights = {"clarity": 3.0}
    assert await WeightedScorer().score(entries, weights) == {"relevance": 8.0, "clarity": 6.0, "average": 7.0}
    assert await MultiCriteriaScorer().score(entries, weights) == {"relevance": 0.75, "clarity": 0.25, "overall": 0.375}
    composite = await CompositeScorer().score(entries, weights)
    assert list(composite.items()) == [("relevance", 0.75), ("clarity", 0.25), ("weighted_overall", 0.375),
                                       ("simple_average", 0.5), ("overall", 0.4375)]
    assert scoring_pkg.__all__ == ["MultiCriteriaScorer", "WeightedScorer", "CompositeScorer"]
    assert [c().name for c in (WeightedScorer, MultiCriteriaScorer, CompositeScorer)] == ["weighted", "multi_criteria", "composite"]


async def test_scorer_edges():
    for scorer in (WeightedScorer(), MultiCriteriaScorer(), CompositeScorer()):
        assert await scorer.score([], {}) == {}
    assert await WeightedScorer().score([s("a", 0.5, weight=2.0)], {}) == {"a": 1.0, "average": 1.0}
    assert await WeightedScorer().score([s("a", 0.5), s("b", 1.0)], {"a": 0}) == {"a": 0.0, "b": 1.0, "average": 0.5}
    assert await MultiCriteriaScorer().score([s("a", normalized=0.5, weight=0.0)], {}) == {"a": 0.5}
    dup = [s("a", 1.0, 1.0), s("a", 3.0, 0.0)]
    assert await WeightedScorer().score(dup, {}) == {"a": 3.0, "average": 3.0}
    assert await CompositeScorer().score(dup, {}) == {"a": 0.0, "weighted_overall": 0.5, "simple_average": 0.5, "overall": 0.5}
    assert await WeightedScorer().score([s("average", 2.0), s("b", 4.0)], {}) == {"average": 3.0, "b": 4.0}
    zero = await CompositeScorer().score([s("a", normalized=0.4, weight=0.0)], {})
    assert zero == {"a": 0.4, "simple_average": 0.4, "overall": 0.4}
