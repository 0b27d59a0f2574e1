"""The reflection runtime: facade, pipeline, the six strategies, policy manager, observability and
history, with analyzers and strategies found by shape."""
import asyncio
import re

import pytest

import quarlo.runtime.reflection as rf
from quarlo.runtime.reflection import (
    AnalysisResult,
    InMemoryAnalyzerRegistry,
    InMemoryReflectionHistoryManager,
    InMemoryReflectionPolicyManager,
    InMemoryReflectionRegistry,
    InMemoryStrategyRegistry,
    ReflectionChunk,
    ReflectionContext,
    ReflectionObservability,
    ReflectionPipeline,
    ReflectionPolicies,
    ReflectionRequest,
    ReflectionResult,
    ReflectionRuntime,
    ReflectionStatus,
    ReflectionType,
    TriggerRule,
)
from quarlo.runtime.reflection.history import ReflectionHistoryStorage
from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.strategies import (
    AIAssistedStrategy,
    IterativeStrategy,
    MultiPassStrategy,
    RuleBasedStrategy,
    SelectiveStrategy,
    SinglePassStrategy,
)

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
T = ReflectionType


class Analyzer:
    """An analyzer by shape, with a scripted score or error."""

    def __init__(self, name, types, score=1.0, error=None, metadata=None):
        self.name, self._types, self.score, self.error, self.metadata = name, list(types), score, error, metadata
        self.calls = 0

    @property
    def supported_types(self):
        return list(self._types)

    async def analyze(self, context):
        self.calls += 1
        await asyncio.sleep(0)
        if self.error is not None:
            raise self.error
        return AnalysisResult(self.name, context.reflection_type, score=self.score, metadata=dict(self.metadata or {}))


class Strategy:
    def __init__(self, results=(), error=None, gate=None):
        self.results, self.error, self.gate = list(results), error, gate
        self.entered = 0

    async def execute(self, context, analyzers):
        self.entered += 1
        if self.gate is not None:
            await self.gate.wait()
        if self.error is not None:
            raise self.error
        return ReflectionStrategyResult(list(self.results), "scripted")


def names(result):
    return [r.analyzer_name for r in result.analysis_results]


# ---- strategies -----------------------------------------------------------------------------


async def test_single_and_multi_pass():
    a, b, skipped = Analyzer("a", [T.TOOL]), Analyzer("b", [T.TOOL, T.MEMORY]), Analyzer("s", [T.MEMORY])
    ctx = ReflectionContext(reflection_type="tool")
    single = await SinglePassStrategy().execute(ctx, [a, skipped, b])
    assert names(single) == ["a", "b"] and single.strategy_name == "single_pass" and single.metadata == {}
    multi = await MultiPassStrategy().execute(ctx, [a, skipped, b])
    assert names(multi) == ["a", "b", "a", "b"] and multi.metadata == {"passes": 2} and skipped.calls == 0
    assert [r.metadata for r in multi.analysis_results] == [{}, {}, {"pass": 1, "refined": True}, {"pass": 1, "refined": True}]
    one = await MultiPassStrategy(1).execute(ctx, [a])
    assert names(one) == ["a"] and one.analysis_results[0].metadata == {} and one.metadata == {"passes": 1}
    none = await MultiPassStrategy(0).execute(ctx, [a])
    assert none.analysis_results == [] and none.metadata == {"passes": 0}


@pytest.mark.parametrize("scores, iterations", [([0.8], 1), ([0.75, 0.875], 1), ([0.79, 0.79], 3), ([], 3)])
async def test_iterative_stops_at_the_threshold(scores, iterations):
    analyzers = [Analyzer(f"x{i}", [T.SELF], score=s) for i, s in enumerate(scores)]
    result = await IterativeStrategy().execute(ReflectionContext(), analyzers)
    assert [r.metadata["iteration"] for r in result.analysis_results] == [i for i in range(iterations) for _ in scores]
    assert list(result.metadata.items()) == [("max_iterations", 3), ("quality_threshold", 0.8)]


async def test_iterative_with_a_low_threshold_stops_after_one_empty_iteration():
    a = Analyzer("a", [T.TOOL])
    result = await IterativeStrategy(5, 0.0).execute(ReflectionContext(), [a])
    assert result.analysis_results == [] and a.calls == 0


async def test_selective_focus():
    six = [Analyzer(n, t) for n, t in [("reasoning", [T.SELF, T.CHAIN]), ("tool", [T.TOOL, T.MULTI_STEP]),
                                      ("knowledge", [T.KNOWLEDGE, T.MULTI_STEP]), ("memory", [T.MEMORY, T.MULTI_STEP]),
                                      ("error", [T.ERROR, T.FINAL]), ("chain", [T.CHAIN, T.MULTI_STEP])]]
    ctx = ReflectionContext(reflection_type=T.MULTI_STEP, metadata={"focus_areas": ["memory", "tool"]})
    got = await SelectiveStrategy().execute(ctx, six)
    assert names(got) == ["tool", "memory"] and got.metadata == {"focus_areas": ["memory", "tool"]}
    for focus in (["reasoning"], ["agent"]):
        ctx.metadata["focus_areas"] = focus
        assert (await SelectiveStrategy().execute(ctx, six)).analysis_results == []
    no_focus = await SelectiveStrategy().execute(ReflectionContext(reflection_type=T.MULTI_STEP), six)
    assert names(no_focus) == ["tool", "knowledge", "memory", "chain"] and no_focus.metadata == {"focus_areas": []}
    null = await SelectiveStrategy().execute(ReflectionContext(reflection_type=T.MULTI_STEP, metadata={"focus_areas": None}), six)
    assert len(null.analysis_results) == 4 and null.metadata == {"focus_areas": None}


async def test_rule_based_rules_and_fallback():
    tool, other = Analyzer("tool", [T.TOOL]), Analyzer("other", [T.TOOL])
    ctx = ReflectionContext(reflection_type=T.TOOL)
    rules = [{"type": "tool", "analyzer": "tool", "name": "r1"}, {"analyzer": "tool", "name": "r2"}, {"type": "TOOL"}]
    got = await RuleBasedStrategy(rules).execute(ctx, [tool, other])
    assert names(got) == ["tool", "tool"] and [r.metadata["rule_applied"] for r in got.analysis_results] == ["r1", "r2"]
    assert got.metadata == {"rules_count": 3}
    every = await RuleBasedStrategy([{}]).execute(ctx, [tool, other])
    assert [r.metadata for r in every.analysis_results] == [{"rule_applied": "default"}] * 2
    fallback = await RuleBasedStrategy([{"type": "memory"}, {"type": "memory"}]).execute(ctx, [tool, other])
    assert names(fallback) == ["tool", "other"] and all(r.metadata == {} for r in fallback.analysis_results)
    assert fallback.metadata == {"rules_count": 2}
    assert (await RuleBasedStrategy().execute(ctx, [])).metadata == {"rules_count": 0}


async def test_ai_assisted_labels():
    a = Analyzer("a", [T.SELF], metadata={"ai_assisted": "old", "analyzer": "old", "keep": 1})
    got = await AIAssistedStrategy().execute(ReflectionContext(), [a, Analyzer("b", [T.TOOL])])
    assert got.analysis_results[0].metadata == {"ai_assisted": True, "analyzer": "a", "keep": 1}
    assert got.metadata == {"ai_enhanced": True} and got.strategy_name == "ai_assisted"


@pytest.mark.parametrize("strategy", [SinglePassStrategy(), MultiPassStrategy(), IterativeStrategy(), SelectiveStrategy(),
                                      RuleBasedStrategy(), AIAssistedStrategy()])
async def test_strategies_raise_what_an_analyzer_raises(strategy):
    error = RuntimeError("analyzer broke")
    later = Analyzer("later", [T.SELF])
    with pytest.raises(RuntimeError) as caught:
        await strategy.execute(ReflectionContext(), [Analyzer("bad", [T.SELF], error=error), later])
    assert caught.value is error and later.calls == 0
    assert strategy.supported_types == list(ReflectionType) and strategy.supported_types is not strategy.supported_types


def test_strategies_package():
    import quarlo.runtime.reflection.strategies as pkg
    assert pkg.__all__ == ["AIAssistedStrategy", "IterativeStrategy", "MultiPassStrategy", "RuleBasedStrategy",
                           "SelectiveStrategy", "SinglePassStrategy"]


# ---- pipeline -------------------------------------------------------------------------------


async def test_pipeline_completed_run():
    results = [AnalysisResult("tool", T.TOOL, findings=["2 tool call(s) failed"], issues_found=2, score=0.6)]
    request = ReflectionRequest(execution_id="e", reflection_type=T.TOOL)
    result = await ReflectionPipeline().execute(request, Strategy(results), [1, 2, 3])
    assert result.status == ReflectionStatus.COMPLETED and result.reflection_id == ""
    assert (result.execution_id, result.reflection_type) == ("e", T.TOOL)
    m = result.metrics
    assert (m.analyzers_run, m.issues_found, m.improvements_generated) == (3, len(result.issues), len(result.improvements))
    assert m.confidence_before == 1.0 and m.confidence_after == pytest.approx(1.0 + result.confidence_adjustment)
    assert m.resource_usage.duration_ms == m.duration_ms and m.resource_usage.tokens == 0
    assert result.summary.startswith(f"Found {len(result.issues)} issue(s); {len(result.improvements)} improvement(s); confidence")


@pytest.mark.parametrize("issues, improvements, confidence, text", [
    (2, 2, -0.3, "Found 2 issue(s); 2 improvement(s); confidence -0.30"),
    (0, 0, 0.0, "Found 0 issue(s); 0 improvement(s); confidence unchanged"),
    (1, 1, 0.25, "Found 1 issue(s); 1 improvement(s); confidence +0.25"),
    (0, 0, 0.004, "Found 0 issue(s); 0 improvement(s); confidence +0.00"),
    (0, 0, -0.004, "Found 0 issue(s); 0 improvement(s); confidence -0.00"),
    (0, 0, -0.0, "Found 0 issue(s); 0 improvement(s); confidence unchanged"),
    (0, 0, float("nan"), "Found 0 issue(s); 0 improvement(s); confidence unchanged"),
])
def test_summary(issues, improvements, confidence, text):
    assert ReflectionPipeline._build_summary([0] * issues, [0] * improvements, confidence) == text


class BrokenDetector:
    async def detect(self, analysis_results, context):
        raise ValueError("detector down")


@pytest.mark.parametrize("pipeline, strategy, summary", [
    (ReflectionPipeline(), Strategy(error=KeyError("gone")), "Pipeline failed: 'gone'"),
    (ReflectionPipeline(), Strategy(error=RuntimeError()), "Pipeline failed: "),
    (ReflectionPipeline(issue_detector=BrokenDetector()), Strategy(), "Pipeline failed: detector down"),
    (ReflectionPipeline(), None, "Pipeline failed: 'NoneType' object has no attribute 'execute'"),
])
async def test_pipeline_failures_are_results(pipeline, strategy, summary):
    result = await pipeline.execute(ReflectionRequest(execution_id="x", reflection_type="error"), strategy, [1])
    assert result.status == ReflectionStatus.FAILED and result.summary == summary
    assert (result.execution_id, result.reflection_type, result.reflection_id) == ("x", "error", "")
    assert result.confidence_adjustment == 0.0 and result.issues == [] and result.improvements == []
    m = result.metrics
    assert m.analyzers_run == 0 and m.confidence_after == 1.0 and m.duration_ms >= 0.0 and m.resource_usage.duration_ms == 0.0


# ---- policy manager, observability, history -------------------------------------------------


def test_policy_manager():
    pm = InMemoryReflectionPolicyManager()
    assert pm.should_reflect("e", T.TOOL)
    for _ in range(10):
        pm.record_reflection("e")
    assert not pm.should_reflect("e", T.TOOL) and pm.should_reflect("o", T.TOOL) and pm.get_reflection_count("e") == 10
    rule = lambda t, on=True: TriggerRule("ev", t, enabled=on)
    assert InMemoryReflectionPolicyManager(ReflectionPolicies(trigger_rules=[rule(T.TOOL)])).should_reflect("x", "tool")
    assert not InMemoryReflectionPolicyManager(ReflectionPolicies(trigger_rules=[rule(T.TOOL)])).should_reflect("x", T.MEMORY)
    assert not InMemoryReflectionPolicyManager(ReflectionPolicies(trigger_rules=[rule(T.TOOL, False)])).should_reflect("x", T.TOOL)
    assert InMemoryReflectionPolicyManager(ReflectionPolicies(trigger_rules=[rule(T.TOOL, False), rule(T.TOOL)])).should_reflect("x", T.TOOL)
    capped = InMemoryReflectionPolicyManager(ReflectionPolicies(max_reflections=1, trigger_rules=[rule(T.TOOL)]))
    capped.record_reflection("x")
    assert not capped.should_reflect("x", T.TOOL)
    pm.reset("")
    pm.record_reflection("")
    pm.reset("")
    assert pm.get_reflection_count("e") == 10 and pm.get_reflection_count("") == 0
    pm.update_policies(ReflectionPolicies(max_reflections=20))
    assert pm.should_reflect("e", T.TOOL)
    pm.reset()
    assert pm.get_reflection_count("e") == 0 and pm.get_policies().max_reflections == 20


def test_observability():
    obs = ReflectionObservability()
    obs.on_reflection_started("a", T.SELF)
    obs.on_reflection_started("b", T.SELF)
    obs.on_reflection_completed(ReflectionResult(status=ReflectionStatus.COMPLETED))
    snapshot = obs.get_metrics()
    obs.on_reflection_completed(ReflectionResult(status=ReflectionStatus.CANCELLED))
    assert snapshot == {"active_reflections": 1, "total_reflections": 2, "success_count": 1, "failed_count": 0}
    assert obs.get_metrics()["active_reflections"] == 0
    obs.reset()
    obs.on_reflection_completed(ReflectionResult(status=ReflectionStatus.FAILED))
    assert obs.get_metrics() == {"active_reflections": 0, "total_reflections": 0, "success_count": 0, "failed_count": 1}


def test_history_lists_and_trends():
    h = InMemoryReflectionHistoryManager()
    assert isinstance(h, ReflectionHistoryStorage)
    assert h.analyze_trends("none") == {"total_reflections": 0, "avg_confidence": 0.0} and "none" not in h._by_execution
    made = [ReflectionResult(reflection_id=f"r{i}", execution_id="E", reflection_type=t, confidence_adjustment=c)
            for i, (t, c) in enumerate([("final", 0.5), ("tool", -0.25), ("final", 0.5)])]
    for r in made:
        h.store(r)
    assert h.analyze_trends("E") == {"total_reflections": 3, "avg_confidence": 0.25,
                                     "type_distribution": {"final": 2, "tool": 1}}
    assert h.list_by_execution("E", T.FINAL) == [made[0], made[2]] == h.list_by_execution("E", "final")
    assert h.list_by_execution("E", limit=-1) == made[:2] and h.all(limit=0) == []
    h.store(made[0])
    assert h.all() == made and len(h.list_by_execution("E")) == 4 and h.analyze_trends("E")["total_reflections"] == 4
    h.clear()
    assert h.get("r0") is None and h.all() == []


def test_history_caps_listing_and_trends_at_100():
    h = InMemoryReflectionHistoryManager()
    for i in range(150):
        h.store(ReflectionResult(reflection_id=str(i), execution_id="E", confidence_adjustment=1.0 if i < 100 else -1.0))
    assert len(h.list_by_execution("E")) == 100 and len(h.list_by_execution("E", limit=200)) == 150
    assert len(h.list_by_execution("E", limit=-1)) == 149
    assert h.analyze_trends("E")["avg_confidence"] == 1.0


# ---- facade ---------------------------------------------------------------------------------


def test_facade_registers_defaults_in_supplied_registries():
    analyzers, strategies = InMemoryAnalyzerRegistry(), InMemoryStrategyRegistry()
    analyzers.register("first", Analyzer("first", [T.SELF]))
    analyzers.register("tool", Analyzer("tool", [T.TOOL]))
    strategies.register("single_pass", object())
    rt = ReflectionRuntime(None, strategies, analyzers)
    assert analyzers.list_names() == ["first", "tool", "reasoning", "knowledge", "memory", "error", "chain"]
    assert type(analyzers.get("tool")).__name__ == "ToolAnalyzer"
    assert strategies.list_names() == ["single_pass"] and isinstance(strategies.get("single_pass"), SinglePassStrategy)
    assert rt._strategy_registry is strategies


async def test_facade_reflects_stores_and_looks_up():
    registry, history = InMemoryReflectionRegistry(), InMemoryReflectionHistoryManager()
    rt = ReflectionRuntime(registry, history_manager=history)
    request = ReflectionRequest(execution_id="run", reflection_type=T.TOOL)
    first, second = await rt.reflect(request), await rt.reflect(request)
    assert first.status == ReflectionStatus.COMPLETED and UUID4.match(first.reflection_id)
    assert first.reflection_id != second.reflection_id
    assert rt.get_reflection(first.reflection_id) is first and rt.get_reflection("nope") is None
    assert rt.list_reflections("run") == [first, second] and rt.list_reflections("run", "") == [first, second]
    assert rt.list_reflections("run", "memory") == [] and rt.list_reflections(limit=0) == []
    assert rt.list_reflections() == [first, second] and rt.list_reflections("") == []
    with pytest.raises(ValueError):
        rt.list_reflections("run", "sideways")
    assert rt._policies.get_reflection_count("run") == 2
    assert rt.get_observability_metrics() == {"active_reflections": 0, "total_reflections": 2, "success_count": 2, "failed_count": 0}
    assert await rt.health_check() is True


async def test_facade_refusal_and_stream():
    pm = InMemoryReflectionPolicyManager(ReflectionPolicies(max_reflections=0))
    rt = ReflectionRuntime(policy_manager=pm)
    request = ReflectionRequest(execution_id="r", reflection_type=T.MEMORY)
    refused = await rt.reflect(request)
    assert (refused.status, refused.reflection_id, refused.summary, refused.reflection_type) == (
        ReflectionStatus.CANCELLED, "", "Reflection cancelled by policy", T.MEMORY)
    chunks = [c async for c in rt.reflect_stream(request)]
    assert len(chunks) == 1 and isinstance(chunks[0], ReflectionChunk)
    assert (chunks[0].event_type, chunks[0].reflection_id, chunks[0].status, chunks[0].summary) == (
        "reflection.completed", "", ReflectionStatus.CANCELLED, "Reflection cancelled by policy")
    assert rt.list_reflections() == [] and rt.get_observability_metrics()["total_reflections"] == 0


async def test_facade_unknown_strategy_falls_back_with_a_debug_record(caplog):
    rt = ReflectionRuntime()
    with caplog.at_level("DEBUG", logger="quarlo.runtime.reflection.runtime"):
        result = await rt.reflect(ReflectionRequest(strategy="nobody"))
    assert result.status == ReflectionStatus.COMPLETED
    assert any("nobody" in r.getMessage() and r.levelname == "DEBUG" for r in caplog.records)


async def test_facade_failed_pipeline_run_is_stored_and_counted():
    strategies = InMemoryStrategyRegistry()
    strategies.register("broken", Strategy(error=RuntimeError("bad")))
    rt = ReflectionRuntime(strategy_registry=strategies)
    result = await rt.reflect(ReflectionRequest(execution_id="f", strategy="broken"))
    assert result.status == ReflectionStatus.FAILED and UUID4.match(result.reflection_id)
    assert rt.get_reflection(result.reflection_id) is result and rt.get_observability_metrics()["failed_count"] == 1


async def test_cancellation_mid_strategy_beside_a_thousand_reflections():
    gate = asyncio.Event()
    strategies = InMemoryStrategyRegistry()
    slow = Strategy(gate=gate)
    strategies.register("slow", slow)
    registry, history = InMemoryReflectionRegistry(), InMemoryReflectionHistoryManager()
    pm = InMemoryReflectionPolicyManager(ReflectionPolicies(max_reflections=10**6))
    rt = ReflectionRuntime(registry, strategies, None, history, pm)
    tasks = [asyncio.create_task(rt.reflect(ReflectionRequest(execution_id=f"e{i % 5}", strategy="slow")))
             for i in range(1000)]
    victim = asyncio.create_task(rt.reflect(ReflectionRequest(execution_id="victim", strategy="slow")))
    for _ in range(10_000):  # until every reflection waits inside the strategy, however many loop passes it takes
        if slow.entered == 1001:
            break
        await asyncio.sleep(0)
    assert rt.get_observability_metrics()["active_reflections"] == 1001 and slow.entered == 1001
    victim.cancel()
    await asyncio.sleep(0)
    gate.set()
    results = await asyncio.gather(*tasks)
    with pytest.raises(asyncio.CancelledError):
        await victim
    assert all(r.status == ReflectionStatus.COMPLETED for r in results)
    assert len({r.reflection_id for r in results}) == 1000 and registry.count() == 1000
    assert all(registry.get(r.reflection_id) is r for r in results)
    assert pm.get_reflection_count("victim") == 0 and history.list_by_execution("victim") == []
    assert rt.get_observability_metrics() == {"active_reflections": 0, "total_reflections": 1001,
                                              "success_count": 1000, "failed_count": 0}


def test_package_surface():
    assert len(rf.__all__) == 41
    assert rf.__all__[29:] == ["InMemoryConfidenceCalculator", "InMemoryReflectionContextManager",
                               "InMemoryImprovementGenerator", "InMemoryIssueDetector",
                               "InMemoryReflectionHistoryManager", "ReflectionObservability", "ReflectionPipeline",
                               "InMemoryReflectionPolicyManager", "InMemoryAnalyzerRegistry",
                               "InMemoryReflectionRegistry", "InMemoryStrategyRegistry", "ReflectionRuntime"]
    import quarlo.runtime.reflection.runtime as runtime_module
    assert rf.ReflectionRuntime is runtime_module.ReflectionRuntime


@pytest.mark.parametrize("make, text", [(lambda: MultiPassStrategy(2.5), "max_passes"),
                                        (lambda: IterativeStrategy("3"), "max_iterations")])
def test_bad_counts_are_refused_where_they_are_given_naming_the_value(make, text):
    with pytest.raises(TypeError, match=text) as caught:
        make()
    assert "must be an int" in str(caught.value) and ("2.5" in str(caught.value) or "'3'" in str(caught.value))
