"""The evaluation vocabulary: string enumerations, errors, records, configuration and the package surfaces."""
import dataclasses
import enum
import importlib

import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.evaluation.types import enums, errors, models
from quarlo.runtime.evaluation.config import EvaluationConfig

ENUM_VALUES = {
    "EvaluationType": ["goal", "response", "plan", "workflow", "tool_result", "memory_quality",
                       "knowledge_quality", "human_feedback", "automatic"],
    "EvaluationStatus": ["pending", "running", "completed", "failed", "timeout", "cancelled"],
    "QualityCategory": ["excellent", "good", "average", "poor", "critical"],
    "MetricType": ["precision", "recall", "success_rate", "latency", "cost_efficiency", "token_efficiency",
                   "tool_efficiency", "retrieval_quality", "custom"],
    "RecommendationType": ["retry", "escalate", "human_review", "improve", "maintain"],
    "RecommendationPriority": ["critical", "high", "medium", "low"],
    "EscalationPolicy": ["auto", "manual", "never"],
    "HumanReviewPolicy": ["always", "on_failure", "on_low_confidence", "never"],
}


@pytest.mark.parametrize("name,values", ENUM_VALUES.items())
def test_enum_members_behave_as_their_text(name, values):
    cls = getattr(enums, name)
    # The same behaviour as a StrEnum written in Python.
    reference = enum.StrEnum(name, [(v.upper(), v) for v in values])
    assert [m.value for m in cls] == values
    assert [m.name for m in cls] == [v.upper() for v in values]
    for member, ref in zip(cls, reference):
        assert member == member.value and hash(member) == hash(member.value)
        assert {member.value: 1}[member] == 1
        assert str(member) == str(ref) == member.value
        assert f"{member}" == format(ref) == member.value
        assert cls(member.value) is member and cls[member.name] is member


def test_enum_lookup_is_exact():
    assert enums.EvaluationType("tool_result") is enums.EvaluationType.TOOL_RESULT
    for bad in ("TOOL_RESULT", "Tool_Result", "nope"):
        with pytest.raises(ValueError):
            enums.EvaluationType(bad)
    # Shared values across enumerations equal the same text, but the members are distinct.
    assert enums.QualityCategory.CRITICAL == "critical" == enums.RecommendationPriority.CRITICAL
    assert enums.EscalationPolicy.NEVER is not enums.HumanReviewPolicy.NEVER
    assert f"status={enums.EvaluationStatus.CANCELLED}" == "status=cancelled"


def test_errors_with_their_own_constructors():
    e = errors.EvaluationTimeoutError(30.0)
    assert (e.message, e.code, e.details, str(e)) == (
        "Evaluation timed out after 30.0s", "EVALUATION_TIMEOUT", {"timeout": 30.0}, "Evaluation timed out after 30.0s")
    assert not hasattr(e, "timeout")
    assert errors.EvaluationTimeoutError(0.00001).message == "Evaluation timed out after 1e-05s"
    assert errors.EvaluationTimeoutError(timeout=1e16).message == "Evaluation timed out after 1e+16s"
    b = errors.EvaluationBudgetExceededError("tokens", 1000.0, 1500.0)
    assert b.message == "Evaluation budget exceeded: tokens" and b.code == "EVALUATION_BUDGET_EXCEEDED"
    assert list(b.details.items()) == [("budget_type", "tokens"), ("limit", 1000.0), ("actual", 1500.0)]
    n = errors.EvaluationNotFoundError("")
    assert (n.message, n.code, n.details) == ("Evaluation '' not found", "EVALUATION_NOT_FOUND", {"evaluation_id": ""})
    with pytest.raises(TypeError):
        errors.EvaluationNotFoundError("x", code="OTHER")


@pytest.mark.parametrize("name", ["EvaluationError", "EvaluationStrategyError", "EvaluationEvaluatorError",
                                  "EvaluationScoringError", "EvaluationMetricError"])
def test_errors_with_the_root_constructor(name):
    cls = getattr(errors, name)
    plain = cls("went wrong")
    assert (plain.message, plain.code, plain.details) == ("went wrong", "UNKNOWN_ERROR", {})
    details = {"k": 1}
    full = cls("m", code="C", details=details)
    assert full.code == "C" and full.details is details


def test_error_family_and_import_paths():
    import quarlo.runtime.evaluation as top
    import quarlo.runtime.evaluation.errors as short
    import quarlo.runtime.evaluation.types as types_pkg

    names = ["EvaluationBudgetExceededError", "EvaluationError", "EvaluationEvaluatorError", "EvaluationMetricError",
             "EvaluationNotFoundError", "EvaluationScoringError", "EvaluationStrategyError", "EvaluationTimeoutError"]
    assert short.__all__ == names
    for name in names:
        cls = getattr(errors, name)
        assert getattr(short, name) is getattr(types_pkg, name) is getattr(top, name) is cls
        assert issubclass(cls, errors.EvaluationError) and issubclass(cls, QuarloError)
    with pytest.raises(errors.EvaluationTimeoutError):
        try:
            raise types_pkg.EvaluationTimeoutError(1.0)
        except errors.EvaluationMetricError:  # a sibling does not catch it
            pytest.fail("caught by a sibling")
    assert not issubclass(errors.EvaluationScoringError, errors.EvaluationMetricError)


# Each record mirrored as a Python dataclass: the reference for construction, defaults, equality and repr.
REFERENCE_FIELDS = {
    "ResourceUsage": [("tokens", 0), ("cost", 0.0), ("duration_ms", 0.0)],
    "EvaluationScore": [("score_id", ""), ("metric_name", ""), ("score", 0.0), ("weight", 1.0),
                        ("normalized_score", 0.0), ("confidence", 0.0), ("reasoning", ""), ("metadata", dict)],
    "EvaluationObjective": [("objective_id", ""), ("description", ""), ("success_criteria", list),
                            ("priority", 0.5), ("metadata", dict)],
    "EvaluationPolicies": [("score_threshold", 0.5), ("confidence_threshold", 0.7), ("retry_recommendation", True),
                           ("escalation_policy", None), ("human_review_policy", None), ("max_evaluations", 10),
                           ("timeout", 30.0)],
    "EvaluationMetric": [("metric_id", ""), ("metric_name", ""), ("metric_type", enums.MetricType.CUSTOM),
                         ("weight", 1.0), ("threshold", None), ("metadata", dict)],
}


def _reference(name):
    fields = []
    for field, default in REFERENCE_FIELDS[name]:
        if callable(default) and default in (dict, list):
            fields.append((field, object, dataclasses.field(default_factory=default)))
        else:
            fields.append((field, object, dataclasses.field(default=default)))
    return dataclasses.make_dataclass(name, fields)


@pytest.mark.parametrize("name", REFERENCE_FIELDS)
def test_records_match_a_dataclass(name):
    cls, ref = getattr(models, name), _reference(name)
    assert repr(cls()) == repr(ref())
    values = [f"v{i}" for i in range(len(REFERENCE_FIELDS[name]))]
    assert repr(cls(*values)) == repr(ref(*values))
    assert cls(*values) == cls(*values) and cls(*values) != cls()
    with pytest.raises(TypeError):
        hash(cls())
    with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
        cls(nope=1)


def test_records_store_values_unchanged():
    s = models.EvaluationScore(score=1.5, normalized_score=-0.2)
    assert (s.score, s.normalized_score) == (1.5, -0.2)
    odd = models.ExecutionResult(success=0, duration_ms="slow")
    assert odd.success == 0 and odd.duration_ms == "slow"
    ctx = models.EvaluationContext(execution_result=None)
    assert ctx.execution_result is None


def test_context_defaults_are_fresh():
    a, b = models.EvaluationContext(), models.EvaluationContext()
    assert a.execution_id == "" and a.evaluation_type is enums.EvaluationType.AUTOMATIC
    for area in ("objective", "goal_context", "agent_context", "response_context", "plan_context", "tool_context",
                 "knowledge_context", "memory_context"):
        assert getattr(a, area) is None
    er = a.execution_result
    assert (er.success, er.error, er.duration_ms, er.output, er.metadata) == (True, None, 0.0, {}, {})
    assert a.execution_result is not b.execution_result and a.metadata is not b.metadata
    a.metadata["k"] = 1
    assert b.metadata == {}
    assert a != b and models.EvaluationContext() == b


def test_request_and_outcome_defaults():
    req = models.EvaluationRequest()
    assert (req.metrics, req.strategy, req.policies, req.metadata, req.timeout) == (None, None, None, None, 30.0)
    assert req.evaluation_type is enums.EvaluationType.AUTOMATIC and req.execution_result == models.ExecutionResult()
    r1, r2 = models.EvaluationResult(), models.EvaluationResult()
    assert r1.status is enums.EvaluationStatus.PENDING and r1.scores == {} and r1.overall_score == 0.0
    assert r1.quality_assessment.quality_category is enums.QualityCategory.AVERAGE
    assert r1.quality_assessment.threshold == 0.5
    usage = r1.metrics.resource_usage
    assert (usage.tokens, usage.cost, usage.duration_ms) == (0, 0.0, 0.0)
    r1.recommendations.append("x")
    r1.report.recommendations.append("y")
    assert r2.recommendations == [] and r2.report.recommendations == [] and r1.report is not r2.report
    chunk = models.EvaluationChunk()
    assert (chunk.status, chunk.score, chunk.recommendation, chunk.summary, chunk.event_type) == (
        None, None, None, None, "")
    rec = models.EvaluationRecommendation()
    assert rec.recommendation_type is enums.RecommendationType.IMPROVE
    assert rec.priority is enums.RecommendationPriority.MEDIUM


def test_config_defaults_and_independence():
    a, b = EvaluationConfig(), EvaluationConfig()
    assert a == b and a.metadata == {}
    assert a.enabled_evaluators == [t.value for t in enums.EvaluationType]
    assert a.enabled_strategies == ["rule_based", "metric_based", "ai_assisted", "human_in_loop", "composite"]
    assert a.enabled_metrics == [t.value for t in enums.MetricType][:-1]
    a.enabled_evaluators.append("faithfulness")
    assert len(b.enabled_evaluators) == 9 and len(EvaluationConfig().enabled_evaluators) == 9
    c = EvaluationConfig(False, "nope", -1, 0.0)
    assert (c.enabled, c.default_strategy, c.max_evaluations, c.timeout) == (False, "nope", -1, 0.0)
    reordered = EvaluationConfig(enabled_metrics=list(reversed(b.enabled_metrics)))
    assert reordered != b
    with pytest.raises(TypeError):
        hash(a)


TYPES_ALL = [
    "EscalationPolicy", "EvaluationStatus", "EvaluationType", "HumanReviewPolicy", "MetricType", "QualityCategory",
    "RecommendationPriority", "RecommendationType",
    "EvaluationBudgetExceededError", "EvaluationError", "EvaluationEvaluatorError", "EvaluationMetricError",
    "EvaluationNotFoundError", "EvaluationScoringError", "EvaluationStrategyError", "EvaluationTimeoutError",
    "AgentContext", "EvaluationChunk", "EvaluationContext", "EvaluationMetric", "EvaluationMetrics",
    "EvaluationObjective", "EvaluationPolicies", "EvaluationRecommendation", "EvaluationReport", "EvaluationRequest",
    "EvaluationResult", "EvaluationScore", "ExecutionResult", "GoalContext", "KnowledgeContext", "MemoryContext",
    "PlanContext", "QualityAssessment", "ResourceUsage", "ResponseContext", "ToolContext",
]


def test_package_surfaces():
    types_pkg = importlib.import_module("quarlo.runtime.evaluation.types")
    assert types_pkg.__all__ == TYPES_ALL
    top = importlib.import_module("quarlo.runtime.evaluation")
    assert len(top.__all__) == 68
    assert top.__all__[:19] == TYPES_ALL[:18] + ["EvaluationConfig"]
    assert top.__all__[18] == "EvaluationConfig"
    assert "EvaluationRuntimeInterface" not in top.__all__ and "FaithfulnessEvaluator" not in top.__all__
    assert top.__all__[53:58] == ["InMemoryEvaluationRegistry", "InMemoryEvaluatorRegistry", "InMemoryMetricRegistry",
                                  "InMemoryScorerRegistry", "InMemoryStrategyRegistry"]
    for name in top.__all__:
        obj = getattr(top, name)
        assert getattr(importlib.import_module(obj.__module__), name) is obj
