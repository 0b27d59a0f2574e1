"""The eight metrics, each checked on a table against the same formula written in Python."""
import inspect
import math

import pytest

import quarlo.runtime.evaluation.metrics as metrics_pkg
from quarlo.runtime.evaluation.interfaces import MetricInterface
from quarlo.runtime.evaluation.metrics import (
    CostEfficiencyMetric,
    LatencyMetric,
    PrecisionMetric,
    RecallMetric,
    RetrievalQualityMetric,
    SuccessRateMetric,
    TokenEfficiencyMetric,
    ToolEfficiencyMetric,
)
from quarlo.runtime.evaluation.metrics import cost_efficiency, latency, token_efficiency
from quarlo.runtime.evaluation.types.models import EvaluationContext, ExecutionResult, KnowledgeContext, ToolContext


def limit_score(value, limit):
    if value <= 0:
        return 1.0
    return max(0.0, 1.0 - value / limit)


def test_family_shape():
    assert metrics_pkg.__all__ == ["CostEfficiencyMetric", "LatencyMetric", "PrecisionMetric", "RecallMetric",
                                   "RetrievalQualityMetric", "SuccessRateMetric", "TokenEfficiencyMetric",
                                   "ToolEfficiencyMetric"]
    for name in metrics_pkg.__all__:
        metric = getattr(metrics_pkg, name)()
        assert not isinstance(metric, MetricInterface)
        assert inspect.iscoroutinefunction(type(metric).calculate)
        with pytest.raises(AttributeError):
            metric.name = "other"
    assert CostEfficiencyMetric().name == "cost_efficiency" and SuccessRateMetric().name == "success_rate"
    assert (cost_efficiency._DEFAULT_MAX_COST, latency._DEFAULT_MAX_MS, token_efficiency._DEFAULT_MAX_TOKENS) == (
        10.0, 30000.0, 100000)
    assert type(TokenEfficiencyMetric()._max_tokens) is int and CostEfficiencyMetric(2)._max_cost == 2


async def test_default_context_gives_one():
    ctx = EvaluationContext()
    for cls in (CostEfficiencyMetric, LatencyMetric, TokenEfficiencyMetric, SuccessRateMetric):
        assert await cls().calculate(ctx) == 1.0


@pytest.mark.parametrize("cost", [5.0, 2.5, 10.0, 25.0, -3, 0, math.nan, math.inf, True, False, 7])
async def test_cost_efficiency(cost):
    got = await CostEfficiencyMetric().calculate(EvaluationContext(metadata={"cost": cost}))
    assert got == limit_score(cost, 10.0) and type(got) is float


@pytest.mark.parametrize("tokens", [25000, 50000, 100000, 10**6, True, 0, -5, 12345])
async def test_token_efficiency(tokens):
    assert await TokenEfficiencyMetric().calculate(EvaluationContext(metadata={"tokens": tokens})) == limit_score(
        tokens, 100000)


@pytest.mark.parametrize("ms", [15000.0, 7500.0, 30000.0, 45000.0, 0.0, 1])
async def test_latency(ms):
    ctx = EvaluationContext(execution_result=ExecutionResult(duration_ms=ms))
    assert await LatencyMetric().calculate(context=ctx) == limit_score(ms, 30000.0)


async def test_limits_and_their_failures():
    assert await CostEfficiencyMetric(max_cost=2.0).calculate(EvaluationContext(metadata={"cost": 1.0})) == 0.5
    assert await LatencyMetric(1000.0).calculate(
        EvaluationContext(execution_result=ExecutionResult(duration_ms=250.0))) == 0.75
    assert await CostEfficiencyMetric(0).calculate(EvaluationContext(metadata={"cost": 0})) == 1.0
    with pytest.raises(ZeroDivisionError):
        await CostEfficiencyMetric(0).calculate(EvaluationContext(metadata={"cost": 1}))
    assert await CostEfficiencyMetric(-10).calculate(EvaluationContext(metadata={"cost": 5})) == 1.5
    with pytest.raises(TypeError):
        await CostEfficiencyMetric("ten").calculate(EvaluationContext(metadata={"cost": 5}))
    with pytest.raises(TypeError):
        await CostEfficiencyMetric().calculate(EvaluationContext(metadata={"cost": None}))
    with pytest.raises(TypeError):
        await TokenEfficiencyMetric().calculate(EvaluationContext(metadata={"tokens": "many"}))
    with pytest.raises(AttributeError):
        await LatencyMetric().calculate(EvaluationContext(execution_result=None))
    with pytest.raises(AttributeError):
        await SuccessRateMetric().calculate(EvaluationContext(execution_result=None))
    with pytest.raises(AttributeError):
        await CostEfficiencyMetric().calculate(EvaluationContext(metadata=[("cost", 1)]))


@pytest.mark.parametrize("success,expected", [(False, 0.0), (True, 1.0), (None, 0.0), (0, 0.0), (2, 1.0),
                                              ("", 0.0), ("no", 1.0), ([], 0.0)])
async def test_success_rate(success, expected):
    assert await SuccessRateMetric().calculate(
        EvaluationContext(execution_result=ExecutionResult(success=success))) == expected


def share(entries, key, default, counts):
    return sum(1 for e in entries if counts(e.get(key, default))) / len(entries)


@pytest.mark.parametrize("entries", [
    [{"success": True}, {"success": False}, {}],
    [{"success": "no"}, {"success": 0}, {"success": 0.0}, {"success": ""}, {"success": None}, {"success": -1}],
    [{"success": True}],
])
async def test_tool_shares(entries):
    ctx = EvaluationContext(tool_context=ToolContext(tool_results=entries, tool_calls=entries[:2]))
    assert await PrecisionMetric().calculate(ctx) == share(entries, "success", False, bool)
    assert await ToolEfficiencyMetric().calculate(ctx) == share(entries[:2], "success", False, bool)


async def test_tool_shares_edges():
    calls = [{"success": True}, {"success": True}, {"success": False}]
    ctx = EvaluationContext(tool_context=ToolContext(tool_calls=calls))
    assert await PrecisionMetric().calculate(ctx) == 0.0
    assert await ToolEfficiencyMetric().calculate(ctx) == 0.6666666666666666
    for cls in (PrecisionMetric, ToolEfficiencyMetric, RecallMetric, RetrievalQualityMetric):
        assert await cls().calculate(EvaluationContext()) == 0.0
    with pytest.raises(AttributeError):
        await PrecisionMetric().calculate(EvaluationContext(tool_context=ToolContext(tool_results=["ok"])))


@pytest.mark.parametrize("relevances", [
    [0.5], [0.9, None], [1, 0], [True, 0.2], [2.0, 0.0], [-1.0], [0.1, 0.2, 0.3], [1e100, 1.0, -1e100],
    [1, 2, 0.5, 3], [10**30, 1, 0.5], [math.nan, 0.9],
])
async def test_knowledge_metrics(relevances):
    entries = [{"relevance": r} if r is not None else {} for r in relevances]
    ctx = EvaluationContext(knowledge_context=KnowledgeContext(knowledge_results=entries))
    values = [e.get("relevance", 0.0) for e in entries]
    assert await RecallMetric().calculate(ctx) == sum(1 for v in values if v > 0.5) / len(values)
    got = await RetrievalQualityMetric().calculate(ctx)
    # The built-in sum of 3.12 (exact integers, compensated floats), whatever the interpreter.
    expected = math.fsum(values) / len(values) if not any(isinstance(v, float) and math.isnan(v) for v in values) \
        else math.nan
    assert got == expected or (math.isnan(got) and math.isnan(expected))
    assert type(got) is float


async def test_knowledge_metric_failures():
    none_valued = EvaluationContext(knowledge_context=KnowledgeContext(knowledge_results=[{"relevance": None}]))
    with pytest.raises(TypeError):
        await RecallMetric().calculate(none_valued)
    with pytest.raises(TypeError, match="unsupported operand"):
        await RetrievalQualityMetric().calculate(none_valued)
    text = EvaluationContext(knowledge_context=KnowledgeContext(knowledge_results=[{"relevance": 0.5},
                                                                                  {"relevance": "high"}]))
    with pytest.raises(TypeError, match="'float' and 'str'"):
        await RetrievalQualityMetric().calculate(text)
    assert await RecallMetric().calculate(
        EvaluationContext(knowledge_context=KnowledgeContext(knowledge_results=None))) == 0.0
    none_success = EvaluationContext(tool_context=ToolContext(tool_results=[{"success": None}]))
    assert await PrecisionMetric().calculate(none_success) == 0.0
