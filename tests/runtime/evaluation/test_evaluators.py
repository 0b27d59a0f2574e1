"""The nine heuristic evaluators: their scores, texts and the edges of their formulas."""
import math
import re
import uuid

import pytest

import quarlo.runtime.evaluation.evaluators as evaluators_pkg
from quarlo.runtime.evaluation.evaluators import (
    AutomaticEvaluator,
    GoalEvaluator,
    HumanFeedbackEvaluator,
    KnowledgeQualityEvaluator,
    MemoryQualityEvaluator,
    PlanEvaluator,
    ResponseEvaluator,
    ToolResultEvaluator,
    WorkflowEvaluator,
)
from quarlo.runtime.evaluation.interfaces import EvaluatorInterface
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import (
    EvaluationContext,
    EvaluationScore,
    ExecutionResult,
    GoalContext,
    KnowledgeContext,
    MemoryContext,
    PlanContext,
    ResponseContext,
    ToolContext,
)

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def rows(scores):
    """(metric_name, score, weight, normalized_score, confidence, reasoning) of each score."""
    for s in scores:
        assert isinstance(s, EvaluationScore) and UUID4.match(s.score_id) and s.metadata == {}
    return [(s.metric_name, s.score, s.weight, s.normalized_score, s.confidence, s.reasoning) for s in scores]


def test_package_and_contract_shape():
    assert evaluators_pkg.__all__ == [
        "AutomaticEvaluator", "ContextRelevanceEvaluator", "FaithfulnessEvaluator", "GoalEvaluator",
        "HumanFeedbackEvaluator", "KnowledgeQualityEvaluator", "MemoryQualityEvaluator", "PlanEvaluator",
        "ResponseEvaluator", "ToolResultEvaluator", "WorkflowEvaluator"]
    for cls, member in [(AutomaticEvaluator, "AUTOMATIC"), (GoalEvaluator, "GOAL"), (PlanEvaluator, "PLAN"),
                        (HumanFeedbackEvaluator, "HUMAN_FEEDBACK"), (MemoryQualityEvaluator, "MEMORY_QUALITY"),
                        (KnowledgeQualityEvaluator, "KNOWLEDGE_QUALITY"), (ResponseEvaluator, "RESPONSE"),
                        (ToolResultEvaluator, "TOOL_RESULT"), (WorkflowEvaluator, "WORKFLOW")]:
        ev = cls()
        assert ev.name == EvaluationType[member].value
        first = ev.supported_types
        assert first == [EvaluationType[member]] and first[0] is EvaluationType[member]
        first.append("junk")
        assert ev.supported_types == [EvaluationType[member]]
        assert not isinstance(ev, EvaluatorInterface)
        with pytest.raises(AttributeError):
            ev.name = "other"


async def test_execution_evaluators_on_a_default_context():
    ctx = EvaluationContext()
    assert rows(await AutomaticEvaluator().evaluate(ctx)) == [
        ("execution_success", 1.0, 1.0, 1.0, 0.9, "Execution success: True")]
    assert rows(await WorkflowEvaluator().evaluate(context=ctx)) == [
        ("workflow_success", 1.0, 1.0, 1.0, 0.9, "Execution success: True"),
        ("workflow_output_completeness", 0.0, 0.6, 0.0, 0.5, "Output present: False")]
    failed = EvaluationContext(execution_result=ExecutionResult(success=False), evaluation_type=EvaluationType.GOAL)
    assert rows(await AutomaticEvaluator().evaluate(failed))[0][1:] == (0.0, 1.0, 0.0, 0.9, "Execution success: False")


@pytest.mark.parametrize("duration,score,text", [
    (15000, 0.5, "15000"), (45000.0, 0.0, "45000"), (2.5, 0.9999166666666667, "2"), (3.5, 1 - 3.5 / 30000, "4"),
    (0.4, 1 - 0.4 / 30000, "0"), (1499.6, 1 - 1499.6 / 30000, "1500"),
])
async def test_latency(duration, score, text):
    ctx = EvaluationContext(execution_result=ExecutionResult(duration_ms=duration))
    auto = rows(await AutomaticEvaluator().evaluate(ctx))
    assert auto[1] == ("execution_latency", score, 0.5, score, 0.7, f"Execution duration: {text}ms")
    flow = rows(await WorkflowEvaluator().evaluate(ctx))
    assert flow[2] == ("workflow_latency", score, 0.4, score, 0.7, f"Execution duration: {text}ms")


async def test_infinite_duration_scores_zero_without_failing():
    ctx = EvaluationContext(execution_result=ExecutionResult(duration_ms=math.inf))
    assert rows(await AutomaticEvaluator().evaluate(ctx))[1] == (
        "execution_latency", 0.0, 0.5, 0.0, 0.7, "Execution duration: infms")


@pytest.mark.parametrize("duration", [0, 0.0, -5.0])
async def test_no_latency_for_a_non_positive_duration(duration):
    ctx = EvaluationContext(execution_result=ExecutionResult(duration_ms=duration, metadata={"a": 1}))
    assert [r[0] for r in rows(await AutomaticEvaluator().evaluate(ctx))] == ["execution_success", "execution_metadata"]


# Indicator mappings and their mean over all entries, capped at 1.0 (shared by seven evaluators).
INDICATORS = [
    ({"a": 0.5, "b": 1}, 0.75),
    ({"a": 0.8, "label": "high"}, 0.4),
    ({"ok": True, "failed": False}, 0.5),
    ({"a": 3}, 1.0),
    ({"a": -1}, -1.0),
    ({"label": "x"}, 0.0),
    ({"a": 0.1, "b": 0.2, "c": 0.3}, 0.6 / 3),  # compensated: a plain sum gives 0.6000000000000001
    ({"a": 1e100, "b": 1.0, "c": -1e100}, 1 / 3),
]


@pytest.mark.parametrize("indicators,expected", INDICATORS)
async def test_indicator_mean(indicators, expected):
    n = len(indicators)
    ctx = EvaluationContext(execution_result=ExecutionResult(metadata=indicators))
    assert rows(await AutomaticEvaluator().evaluate(ctx))[-1] == (
        "execution_metadata", expected, 0.3, expected, 0.5, f"Execution metadata: {n} indicators")
    plan = rows(await PlanEvaluator().evaluate(EvaluationContext(plan_context=PlanContext(plan_metrics=indicators))))
    assert plan[-1] == ("plan_metrics", expected, 0.7, expected, 0.7, f"Plan metrics: {n} indicators")
    tool = rows(await ToolResultEvaluator().evaluate(EvaluationContext(tool_context=ToolContext(tool_metrics=indicators))))
    assert tool[-1] == ("tool_metrics", expected, 0.7, expected, 0.7, f"Tool metrics: {n} indicators")
    goal = rows(await GoalEvaluator().evaluate(EvaluationContext(goal_context=GoalContext(goal_metrics=indicators))))
    assert goal[-1] == ("goal_metrics_quality", expected, 0.8, expected, 0.7, f"Goal metrics present: {n} indicators")


async def test_nan_indicator_stays_nan():
    ctx = EvaluationContext(execution_result=ExecutionResult(metadata={"a": math.nan}))
    assert math.isnan((await AutomaticEvaluator().evaluate(ctx))[-1].score)


@pytest.mark.parametrize("output", [
    {"answer": "yes"},
    {"k": "it's", "q": 'say "hi"', "n": None, "f": 0.1, "big": 1e16, "t": True, "l": [1, "a\n"], "e": "é\x00\ud800"},
    {"long": "x" * 600},
])
async def test_output_completeness_measures_the_printed_form(output):
    scores = await WorkflowEvaluator().evaluate(EvaluationContext(execution_result=ExecutionResult(output=output)))
    expected = min(len(repr(output)) / 500, 1.0)
    assert rows(scores)[1] == ("workflow_output_completeness", expected, 0.6, expected, 0.5, "Output present: True")
    if output == {"answer": "yes"}:
        assert expected == 0.034


async def test_plan_and_response():
    assert await PlanEvaluator().evaluate(EvaluationContext(response_context=ResponseContext())) == []
    assert await ResponseEvaluator().evaluate(EvaluationContext(plan_context=PlanContext())) == []
    assert rows(await PlanEvaluator().evaluate(EvaluationContext(plan_context=PlanContext()))) == [
        ("plan_completeness", 0.0, 0.6, 0.0, 0.6, "Plan content length: 0 chars"),
        ("plan_quality", 0.5, 1.0, 0.5, 0.8, "Reported plan quality: 0.5")]
    text = "é" * 250  # two bytes each in UTF-8; counted as characters
    resp = rows(await ResponseEvaluator().evaluate(EvaluationContext(response_context=ResponseContext(
        response_content=text, response_quality=1))))
    assert resp == [("response_completeness", 0.25, 0.5, 0.25, 0.6, "Response length: 250 chars"),
                    ("response_quality", 1.0, 1.0, 1.0, 0.8, "Reported response quality: 1.0")]


@pytest.mark.parametrize("quality,score,text", [
    (0.85, 0.85, "0.85"), (1.5, 1.5, "1.5"), (-0.2, 0.5, "0.5"), (math.nan, 0.5, "0.5"), (1e-05, 1e-05, "1e-05"),
    (1e16, 1e16, "1e+16"),
])
async def test_reported_quality(quality, score, text):
    scores = await PlanEvaluator().evaluate(EvaluationContext(plan_context=PlanContext(
        plan_content="x" * 750, plan_quality=quality)))
    assert rows(scores)[0][1] == 1.0
    assert rows(scores)[1] == ("plan_quality", score, 1.0, score, 0.8, f"Reported plan quality: {text}")


async def test_goal_and_knowledge():
    assert await GoalEvaluator().evaluate(EvaluationContext()) == []
    assert await KnowledgeQualityEvaluator().evaluate(EvaluationContext()) == []
    assert rows(await GoalEvaluator().evaluate(EvaluationContext(goal_context=GoalContext(goal_status="completed")))) == [
        ("goal_achievement", 1.0, 1.0, 1.0, 0.9, "Goal status: completed")]
    for status in ("Completed", "", "done"):
        got = rows(await GoalEvaluator().evaluate(EvaluationContext(goal_context=GoalContext(goal_status=status))))
        assert got == [("goal_achievement", 0.3, 1.0, 0.3, 0.9, f"Goal status: {status}")]
    k = rows(await KnowledgeQualityEvaluator().evaluate(EvaluationContext(knowledge_context=KnowledgeContext(
        knowledge_queries=["a", "b"], knowledge_metrics={"p": 0.5, "r": 1.0}))))
    assert k == [("knowledge_retrieval_success", 0.0, 1.0, 0.0, 0.8, "0 results for 2 queries"),
                 ("knowledge_metrics", 0.75, 0.7, 0.75, 0.7, "Knowledge metrics: 2 indicators")]
    k = rows(await KnowledgeQualityEvaluator().evaluate(EvaluationContext(knowledge_context=KnowledgeContext(
        knowledge_results=[{}, {}, {}]))))
    assert k == [("knowledge_retrieval_success", 1.0, 1.0, 1.0, 0.8, "3 results for 0 queries")]


@pytest.mark.parametrize("results,ops,rate", [
    ([], [], 0.0),
    ([{"success": True}, {}], [{}, {}, {}], 1.0),
    ([{"success": True}, {"success": False}], [{}, {}], 0.5),
    ([{"success": "false"}, {"success": "0"}], [], 1.0),
    ([{"success": 0}, {"success": 0.0}, {"success": None}, {"success": ""}, {"success": []}], [{}, {}], 0.0),
])
async def test_success_share(results, ops, rate):
    mem = rows(await MemoryQualityEvaluator().evaluate(EvaluationContext(memory_context=MemoryContext(
        memory_operations=ops, memory_results=results))))
    assert mem == [("memory_operation_success", rate, 1.0, rate, 0.8,
                    f"{len(results)}/{len(ops)} memory operations succeeded")]
    tool = rows(await ToolResultEvaluator().evaluate(EvaluationContext(tool_context=ToolContext(
        tool_calls=ops, tool_results=results))))
    assert tool == [("tool_success_rate", rate, 1.0, rate, 0.9, f"{len(results)}/{len(ops)} tool calls succeeded")]


async def test_success_share_refuses_a_result_that_is_no_mapping():
    with pytest.raises(AttributeError):
        await ToolResultEvaluator().evaluate(EvaluationContext(tool_context=ToolContext(tool_results=["ok"])))
    assert await MemoryQualityEvaluator().evaluate(EvaluationContext(tool_context=ToolContext())) == []


@pytest.mark.parametrize("metadata,expected", [
    ({}, []),
    ({"other": 1}, []),
    ({"human_feedback_score": None}, []),
    ({"human_feedback_score": 0.8}, [("human_feedback", 0.8, 1.0, 0.8, 0.95, "Direct human feedback provided")]),
    ({"human_feedback_score": 0}, [("human_feedback", 0.0, 1.0, 0.0, 0.95, "Direct human feedback provided")]),
    ({"human_feedback_score": -1}, [("human_feedback", -1.0, 1.0, -1.0, 0.95, "Direct human feedback provided")]),
    ({"human_rating": 4}, [("human_rating", 4.0, 1.0, 0.8, 0.95, "Human rating: 4.0/5")]),
    ({"human_rating": 7}, [("human_rating", 7.0, 1.0, 1.0, 0.95, "Human rating: 7.0/5")]),
    ({"human_rating": -5}, [("human_rating", -5.0, 1.0, -1.0, 0.95, "Human rating: -5.0/5")]),
    ({"human_rating": " 3.5 "}, [("human_rating", 3.5, 1.0, 0.7, 0.95, "Human rating: 3.5/5")]),
    ({"human_rating": True}, [("human_rating", 1.0, 1.0, 0.2, 0.95, "Human rating: 1.0/5")]),
    ({"human_rating": "1e16"}, [("human_rating", 1e16, 1.0, 1.0, 0.95, "Human rating: 1e+16/5")]),
    ({"human_rating": 2, "human_feedback_score": "0.5"},
     [("human_feedback", 0.5, 1.0, 0.5, 0.95, "Direct human feedback provided"),
      ("human_rating", 2.0, 1.0, 0.4, 0.95, "Human rating: 2.0/5")]),
])
async def test_human_feedback(metadata, expected):
    assert rows(await HumanFeedbackEvaluator().evaluate(EvaluationContext(metadata=metadata))) == expected


async def test_human_feedback_failures_and_nan():
    nan = (await HumanFeedbackEvaluator().evaluate(EvaluationContext(metadata={"human_rating": "nan"})))[0]
    assert math.isnan(nan.score) and math.isnan(nan.normalized_score) and nan.reasoning == "Human rating: nan/5"
    with pytest.raises(ValueError, match="could not convert string to float"):
        await HumanFeedbackEvaluator().evaluate(EvaluationContext(metadata={
            "human_feedback_score": 0.5, "human_rating": "great"}))
    with pytest.raises(TypeError, match="list"):
        await HumanFeedbackEvaluator().evaluate(EvaluationContext(metadata={"human_feedback_score": [1]}))


async def test_scores_are_fresh_on_every_call():
    ctx = EvaluationContext(execution_result=ExecutionResult(duration_ms=10.0, metadata={"a": 1}))
    first, second = await AutomaticEvaluator().evaluate(ctx), await AutomaticEvaluator().evaluate(ctx)
    assert len({s.score_id for s in first + second}) == 6
    assert rows(first) == rows(second)
    assert all(uuid.UUID(s.score_id).version == 4 for s in first)
