"""The evaluation runtime's main road: facade, pipeline, rule-based strategy, policy manager,
observability and history, with evaluators and strategies found by shape."""
import asyncio
import math
import re

import pytest

import quarlo.runtime.evaluation as ev
from quarlo.runtime.evaluation import (
    EvaluationChunk,
    EvaluationObservability,
    EvaluationPipeline,
    EvaluationPolicies,
    EvaluationRequest,
    EvaluationResult,
    EvaluationRuntime,
    EvaluationScore,
    EvaluationStatus,
    EvaluationType,
    ExecutionResult,
    InMemoryEvaluationHistoryManager,
    InMemoryEvaluationPolicyManager,
    InMemoryEvaluationRegistry,
    InMemoryEvaluatorRegistry,
    InMemoryStrategyRegistry,
    QualityCategory,
    RuleBasedStrategy,
)
from quarlo.runtime.evaluation.history import EvaluationHistoryStorage

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Scripted:
    """An evaluator by shape: given scores for given types, or an error."""

    def __init__(self, scores=(), types=(EvaluationType.AUTOMATIC,), error=None, name="scripted"):
        self.name = name
        self._types = list(types)
        self._scores = scores
        self._error = error
        self.calls = 0

    @property
    def supported_types(self):
        return list(self._types)

    async def evaluate(self, context):
        self.calls += 1
        await asyncio.sleep(0)
        if self._error is not None:
            raise self._error
        return [EvaluationScore(metric_name=m, score=s, normalized_score=s) for m, s in self._scores]


class FixedStrategy:
    def __init__(self, scores=None, error=None, gate=None):
        self.scores, self.error, self.gate = scores or [], error, gate
        self.contexts = []

    async def execute(self, context, evaluators):
        self.contexts.append(context)
        if self.gate is not None:
            await self.gate.wait()
        if self.error is not None:
            raise self.error
        return list(self.scores)


def score(name, value):
    return EvaluationScore(metric_name=name, score=value, normalized_score=value)


# ---- pipeline -------------------------------------------------------------------------------


async def test_pipeline_folds_scores_by_metric_name():
    strategy = FixedStrategy([score("a", 1.0), score("a", 0.0), score("b", 1.0)])
    request = EvaluationRequest(execution_id="e1", evaluation_type=EvaluationType.GOAL,
                                policies=EvaluationPolicies(score_threshold=0.9))
    result = await EvaluationPipeline().execute(request, strategy, [object(), object()])
    assert result.status == EvaluationStatus.COMPLETED and result.evaluation_id == ""
    assert list(result.scores.items()) == [("a", 0.0), ("b", 1.0)]
    assert result.overall_score == 0.5
    qa = result.quality_assessment
    assert (qa.quality_category, qa.quality_score, qa.threshold, qa.reasoning) == (
        QualityCategory.AVERAGE, 0.5, 0.5, "Based on 3 scores")
    assert (result.metrics.evaluators_run, result.metrics.scores_calculated) == (2, 3)
    assert result.metrics.duration_ms >= 0.0 and result.confidence == 0.0 and result.recommendations == []


async def test_pipeline_without_scores_is_completed_and_critical():
    result = await EvaluationPipeline().execute(EvaluationRequest(), FixedStrategy(), [1, 2, 3])
    assert result.status == EvaluationStatus.COMPLETED and result.scores == {}
    assert result.quality_assessment.quality_category == QualityCategory.CRITICAL
    assert result.quality_assessment.reasoning == "Based on 0 scores"
    assert (result.metrics.evaluators_run, result.metrics.scores_calculated) == (3, 0)


@pytest.mark.parametrize("value, category", [
    (0.9, "EXCELLENT"), (0.7, "GOOD"), (0.5, "AVERAGE"), (0.3, "POOR"), (0.29999, "CRITICAL"),
    (1.2, "EXCELLENT"), (-0.1, "CRITICAL"), (math.nan, "CRITICAL"), ("high", "CRITICAL"),
])
def test_categorize_bounds(value, category):
    assert EvaluationPipeline._categorize(value) is getattr(QualityCategory, category)


@pytest.mark.parametrize("output, content", [
    ({"response": "", "answer": "text"}, None),
    ({"answer": "text"}, "text"),
    ({"response": 42}, "42"),
    ({"response": 0, "answer": "x"}, None),
    ({}, None),
])
def test_response_context_from_output(output, content):
    ctx = EvaluationPipeline._build_response_context(ExecutionResult(output=output))
    assert (ctx.response_content if ctx is not None else None) == content


@pytest.mark.parametrize("contexts, results", [
    ([{"content": "m", "k": 1}, "t"], [{"content": "m", "k": 1}, {"content": "t"}]),
    ("ab", [{"content": "a"}, {"content": "b"}]),
    ([], None),
])
def test_knowledge_context_from_output(contexts, results):
    ctx = EvaluationPipeline._build_knowledge_context(ExecutionResult(output={"contexts": contexts}))
    assert (ctx.knowledge_results if ctx is not None else None) == results


async def test_pipeline_passes_built_contexts_to_the_strategy():
    strategy = FixedStrategy()
    output = {"answer": "It is Paris.", "contexts": ["Paris is the capital."]}
    request = EvaluationRequest(execution_id="e", execution_result=ExecutionResult(output=output))
    await EvaluationPipeline().execute(request, strategy, [])
    ctx = strategy.contexts[0]
    assert ctx.execution_id == "e" and ctx.execution_result is request.execution_result
    assert ctx.response_context.response_content == "It is Paris."
    assert ctx.knowledge_context.knowledge_results == [{"content": "Paris is the capital."}]
    assert ctx.metadata == {} and ctx.goal_context is None


@pytest.mark.parametrize("strategy, output", [
    (FixedStrategy(error=RuntimeError("boom")), {}),
    (FixedStrategy([score("a", 1.0)]), {"contexts": 5}),  # a number cannot be walked
    (object(), {}),  # no execute at all
    (FixedStrategy([score("a", "bad")]), {}),  # a score that is no number
])
async def test_pipeline_turns_errors_into_failed_results(strategy, output):
    request = EvaluationRequest(execution_id="x", evaluation_type="goal",
                                execution_result=ExecutionResult(output=output))
    result = await EvaluationPipeline().execute(request, strategy, [])
    assert result.status == EvaluationStatus.FAILED
    assert (result.evaluation_id, result.execution_id, result.evaluation_type) == ("", "x", "goal")
    assert result.quality_assessment.quality_category == QualityCategory.AVERAGE
    assert result.metrics.duration_ms >= 0.0 and result.metrics.evaluators_run == 0
    assert result.metadata == {} and result.scores == {}


async def test_pipeline_lets_cancellation_through():
    gate = asyncio.Event()
    task = asyncio.create_task(EvaluationPipeline().execute(EvaluationRequest(), FixedStrategy(gate=gate), []))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


# ---- rule-based strategy --------------------------------------------------------------------


async def test_rule_based_runs_matching_evaluators_and_appends_the_mean():
    first = Scripted([("x", 1.0), ("y", 0.5)], types=[EvaluationType.GOAL])
    skipped = Scripted([("z", 0.9)], types=[EvaluationType.PLAN])
    second = Scripted([("w", 0.0)], types=[EvaluationType.GOAL, EvaluationType.PLAN])
    context = ev.EvaluationContext(evaluation_type=EvaluationType.GOAL)
    scores = await RuleBasedStrategy().execute(context, [first, skipped, second])
    assert [s.metric_name for s in scores] == ["x", "y", "w", "rule_based_composite"]
    assert skipped.calls == 0
    composite = scores[-1]
    assert (composite.score, composite.normalized_score, composite.weight, composite.confidence) == (0.5, 0.5, 1.0, 0.8)
    assert composite.reasoning == "Rule-based composite from 2 evaluators" and UUID4.match(composite.score_id)


@pytest.mark.parametrize("evaluators", [[], [Scripted([("a", 1.0)], types=[EvaluationType.PLAN])], [Scripted([])]])
async def test_rule_based_without_scores_adds_no_composite(evaluators):
    assert await RuleBasedStrategy().execute(ev.EvaluationContext(), evaluators) == []


async def test_rule_based_stops_at_an_evaluator_error():
    error = ValueError("bad evaluator")
    third = Scripted([("c", 1.0)])
    with pytest.raises(ValueError) as caught:
        await RuleBasedStrategy().execute(ev.EvaluationContext(), [Scripted([("a", 1.0)]), Scripted(error=error), third])
    assert caught.value is error and third.calls == 0


def test_rule_based_contract_members():
    s = RuleBasedStrategy()
    assert s.name == "rule_based"
    assert s.supported_types == list(EvaluationType) and s.supported_types is not s.supported_types


# ---- policy manager, observability, history -------------------------------------------------


def test_policy_manager_counts_and_caps():
    pm = InMemoryEvaluationPolicyManager()
    assert pm.get_policies().max_evaluations == 10 and pm.get_evaluation_count("e") == 0
    for _ in range(9):
        pm.record_evaluation("e")
    assert pm.should_evaluate("e")
    pm.record_evaluation("e")
    assert not pm.should_evaluate("e") and pm.should_evaluate("other")
    pm.update_policies(EvaluationPolicies(max_evaluations=20))
    assert pm.should_evaluate("e") and pm.get_evaluation_count("e") == 10
    pm.get_policies().max_evaluations = 1
    assert not pm.should_evaluate("e")
    pm.reset("missing")
    assert pm.get_evaluation_count("e") == 10
    pm.reset()
    assert pm.get_evaluation_count("e") == 0 and pm.get_policies().max_evaluations == 1
    assert not InMemoryEvaluationPolicyManager(EvaluationPolicies(max_evaluations=0)).should_evaluate("new")


def test_observability_counters():
    obs = EvaluationObservability()
    assert obs.get_metrics() == {"active_evaluations": 0, "total_evaluations": 0, "success_count": 0, "failed_count": 0}
    obs.on_evaluation_started("a")
    obs.on_evaluation_started("b")
    snapshot = obs.get_metrics()
    obs.on_evaluation_completed(EvaluationResult(status=EvaluationStatus.COMPLETED))
    obs.on_evaluation_completed(EvaluationResult(status=EvaluationStatus.TIMEOUT))
    obs.on_evaluation_completed(EvaluationResult(status=EvaluationStatus.FAILED))
    assert snapshot["active_evaluations"] == 2
    assert list(obs.get_metrics().values()) == [0, 2, 1, 1]
    obs.reset()
    assert list(obs.get_metrics().values()) == [0, 0, 0, 0]


def test_history_lists_per_execution_with_filter_and_limit():
    h = InMemoryEvaluationHistoryManager()
    assert isinstance(h, EvaluationHistoryStorage)
    results = [EvaluationResult(evaluation_id=f"id{i}", execution_id="E", evaluation_type=t)
               for i, t in enumerate(["goal", "response", "response"])]
    for r in results:
        h.store(r)
    assert h.list_by_execution("E", EvaluationType.RESPONSE, 1) == [results[1]]
    assert h.list_by_execution("E", "response") == results[1:]
    assert h.list_by_execution("E", "") == []
    assert h.list_by_execution("E", None, 2) == results[:2]
    assert h.list_by_execution("E", limit=-1) == results[:2] and h.list_by_execution("E", limit=0) == []
    assert h.list_by_execution("missing") == [] and "missing" not in h._by_execution
    assert h.get("id1") is results[1] and h.get("nope") is None
    moved = EvaluationResult(evaluation_id="id0", execution_id="E2")
    h.store(moved)
    assert h.get("id0") is moved and h.list_by_execution("E")[0] is moved
    h.clear()
    assert h.get("id1") is None and h.list_by_execution("E") == []


def test_history_keeps_150_and_lists_the_first_100():
    h = InMemoryEvaluationHistoryManager()
    stored = [EvaluationResult(evaluation_id=str(i), execution_id="E") for i in range(150)]
    for r in stored:
        h.store(r)
    assert h.list_by_execution("E") == stored[:100]


# ---- facade ---------------------------------------------------------------------------------


class Provider:
    async def complete(self, prompt, **kwargs):
        return "Score: 0.8"


def test_facade_registers_defaults_and_shares_what_it_is_given():
    bare = EvaluationRuntime()
    assert [type(e).__name__ for e in bare._evaluator_registry.all()] == [
        "GoalEvaluator", "ResponseEvaluator", "PlanEvaluator", "WorkflowEvaluator", "ToolResultEvaluator",
        "MemoryQualityEvaluator", "KnowledgeQualityEvaluator", "HumanFeedbackEvaluator", "AutomaticEvaluator"]
    assert bare._strategy_registry.list_names() == ["rule_based"]
    provider = Provider()
    strategies = InMemoryStrategyRegistry()
    own = object()
    strategies.register("rule_based", own)
    strategies.register("mine", FixedStrategy())
    judged = EvaluationRuntime(strategy_registry=strategies, judge_provider=provider)
    assert judged._strategy_registry is strategies
    assert isinstance(strategies.get("rule_based"), RuleBasedStrategy) and strategies.get("mine") is not None
    names = judged._evaluator_registry.list_names()
    assert names[-2:] == ["faithfulness", "context_relevance"] and len(names) == 11
    assert judged._evaluator_registry.get("faithfulness")._provider is provider


async def test_facade_evaluates_records_and_looks_up():
    registry, history, policies = InMemoryEvaluationRegistry(), InMemoryEvaluationHistoryManager(), InMemoryEvaluationPolicyManager()
    rt = EvaluationRuntime(evaluation_registry=registry, history_manager=history, policy_manager=policies)
    request = EvaluationRequest(execution_id="run", evaluation_type=EvaluationType.GOAL)
    request.execution_result = ExecutionResult(output={})
    first = await rt.evaluate(request)
    second = await rt.evaluate(request)
    assert first.status == EvaluationStatus.COMPLETED and UUID4.match(first.evaluation_id)
    assert first.evaluation_id != second.evaluation_id
    assert rt.get_evaluation(first.evaluation_id) is first and registry.get(second.evaluation_id) is second
    assert rt.list_evaluations("run") == [first, second] and history.list_by_execution("run") == [first, second]
    assert rt.list_evaluations("run", "goal") == [first, second] and rt.list_evaluations("run", "plan") == []
    assert rt.list_evaluations("run", "") == [first, second]
    assert rt.list_evaluations("") == []
    with pytest.raises(ValueError):
        rt.list_evaluations("run", "no-such-type")
    assert policies.get_evaluation_count("run") == 2
    assert rt.get_observability_metrics() == {"active_evaluations": 0, "total_evaluations": 2,
                                              "success_count": 2, "failed_count": 0}
    assert await rt.health_check() is True


async def test_facade_refusal_leaves_no_trace_and_streams_one_chunk():
    pm = InMemoryEvaluationPolicyManager(EvaluationPolicies(max_evaluations=0))
    rt = EvaluationRuntime(policy_manager=pm)
    request = EvaluationRequest(execution_id="r", evaluation_type=EvaluationType.PLAN)
    refused = await rt.evaluate(request)
    assert (refused.status, refused.evaluation_id, refused.execution_id, refused.evaluation_type) == (
        EvaluationStatus.CANCELLED, "", "r", EvaluationType.PLAN)
    chunks = [c async for c in rt.evaluate_stream(request)]
    assert len(chunks) == 1 and isinstance(chunks[0], EvaluationChunk)
    assert (chunks[0].event_type, chunks[0].evaluation_id, chunks[0].status) == (
        "evaluation.completed", "", EvaluationStatus.CANCELLED)
    assert rt.list_evaluations() == [] and pm.get_evaluation_count("r") == 0
    assert rt.get_observability_metrics()["total_evaluations"] == 0


@pytest.mark.parametrize("name", [None, ""])
async def test_facade_falls_back_to_rule_based(name):
    rt = EvaluationRuntime()
    result = await rt.evaluate(EvaluationRequest(execution_id="e", strategy=name))
    # AutomaticEvaluator on an empty run: the rule-based composite is there.
    assert "rule_based_composite" in result.scores


async def test_an_unregistered_strategy_is_refused_naming_the_registered_ones():
    strategies = InMemoryStrategyRegistry()
    strategies.register("metric", FixedStrategy())
    pm = InMemoryEvaluationPolicyManager()
    rt = EvaluationRuntime(strategy_registry=strategies, policy_manager=pm)
    with pytest.raises(ev.EvaluationStrategyError) as info:
        await rt.evaluate(EvaluationRequest(execution_id="e", strategy="rule_basd"))
    e = info.value
    assert (e.code, e.details) == ("EVALUATION_STRATEGY_NOT_FOUND",
                                   {"strategy": "rule_basd", "registered": ["metric", "rule_based"]})
    assert e.message == "Unknown evaluation strategy 'rule_basd'; the registered strategies are ['metric', 'rule_based']"
    with pytest.raises(ev.EvaluationStrategyError):
        [c async for c in rt.evaluate_stream(EvaluationRequest(execution_id="e", strategy="nobody"))]
    # Nothing was counted, kept or reported as started.
    assert rt.list_evaluations() == [] and pm.get_evaluation_count("e") == 0
    assert rt.get_observability_metrics()["total_evaluations"] == 0


async def test_facade_runs_a_named_python_strategy_and_counts_failures():
    strategies = InMemoryStrategyRegistry()
    strategies.register("boom", FixedStrategy(error=KeyError("x")))
    rt = EvaluationRuntime(strategy_registry=strategies)
    result = await rt.evaluate(EvaluationRequest(execution_id="f", strategy="boom"))
    assert result.status == EvaluationStatus.FAILED and UUID4.match(result.evaluation_id)
    assert rt.get_evaluation(result.evaluation_id) is result
    assert rt.get_observability_metrics()["failed_count"] == 1


async def test_cancellation_mid_strategy_beside_a_thousand_evaluations():
    gate = asyncio.Event()
    strategies = InMemoryStrategyRegistry()
    slow = FixedStrategy([score("m", 1.0)], gate=gate)
    strategies.register("slow", slow)
    registry, history, pm = InMemoryEvaluationRegistry(), InMemoryEvaluationHistoryManager(), InMemoryEvaluationPolicyManager(EvaluationPolicies(max_evaluations=10**6))
    rt = EvaluationRuntime(registry, strategies, None, history, pm)
    tasks = [asyncio.create_task(rt.evaluate(EvaluationRequest(execution_id=f"e{i % 7}", strategy="slow")))
             for i in range(1000)]
    victim = asyncio.create_task(rt.evaluate(EvaluationRequest(execution_id="victim", strategy="slow")))
    for _ in range(10_000):  # until every evaluation waits inside the strategy, however many loop passes it takes
        if len(slow.contexts) == 1001:
            break
        await asyncio.sleep(0)
    assert rt.get_observability_metrics()["active_evaluations"] == 1001 and len(slow.contexts) == 1001
    victim.cancel()
    await asyncio.sleep(0)
    gate.set()
    results = await asyncio.gather(*tasks)
    with pytest.raises(asyncio.CancelledError):
        await victim
    assert all(r.status == EvaluationStatus.COMPLETED and r.scores == {"m": 1.0} for r in results)
    assert len({r.evaluation_id for r in results}) == 1000
    assert len(registry.all()) == 1000 and sum(pm.get_evaluation_count(f"e{i}") for i in range(7)) == 1000
    assert pm.get_evaluation_count("victim") == 0 and history.list_by_execution("victim") == []
    # The cancelled evaluation no longer counts as running.
    assert rt.get_observability_metrics() == {"active_evaluations": 0, "total_evaluations": 1001,
                                              "success_count": 1000, "failed_count": 0}


def test_package_surface():
    assert len(ev.__all__) == 68 and ev.__all__[18] == "EvaluationConfig"
    assert ev.__all__[48:53] == ["InMemoryEvaluationHistoryManager", "EvaluationObservability", "EvaluationPipeline",
                                 "InMemoryEvaluationPolicyManager", "InMemoryRecommendationGenerator"]
    assert ev.__all__[58:] == ["InMemoryReportGenerator", "EvaluationRuntime", "CompositeScorer",
                               "MultiCriteriaScorer", "WeightedScorer", "AIAssistedStrategy", "CompositeStrategy",
                               "HumanInLoopStrategy", "MetricBasedStrategy", "RuleBasedStrategy"]
    import quarlo.runtime.evaluation.runtime as runtime_module
    assert ev.EvaluationRuntime is runtime_module.EvaluationRuntime
    assert "EvaluationHistoryStorage" not in ev.__all__


async def test_a_failure_keeps_its_cause_in_the_debug_log_only(caplog):
    with caplog.at_level("DEBUG", logger="quarlo.runtime.evaluation.pipeline.pipeline"):
        result = await EvaluationPipeline().execute(EvaluationRequest(execution_id="x"),
                                                    FixedStrategy(error=RuntimeError("disk on fire")), [])
    assert result.status == EvaluationStatus.FAILED and result.metadata == {}
    assert [r.levelname for r in caplog.records] == ["DEBUG"] and "disk on fire" in caplog.records[0].getMessage()
