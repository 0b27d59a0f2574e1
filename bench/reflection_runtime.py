"""Reflection runtime: 10,000 reflections through quarlo's ReflectionRuntime with the multi-pass
strategy over the six analyzers, against the same road written in plain Python on asyncio.

The road: admission by a per-execution cap and the trigger rules, the strategy picked by name, the
context collected from the request, two passes of every applicable analyzer (later passes marked
refined), issue detection, improvement proposals, the confidence adjustment, metrics and the
summary, a fresh id, and the bookkeeping (policy count, result registry, history, counters). The
peer is what an application would write without quarlo: `@dataclass(slots=True)` records, async
methods, uuid.uuid4(), dicts for the registries; its analyzers, detector, generator and
calculator are those of bench/reflection_analysis.py. No packaged library does this work.
Outcomes (status, issues, proposals, adjustment, summary) are checked equal once. Rounds
alternate; figures are best and median of five, in milliseconds. Goal: quarlo at most 0.5x the
peer's time.
"""
import asyncio
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import alternate
from reflection_analysis import (PCalculator, PChain, PContext, PDetector, PError, PGenerator, PKnowledge, PMemory,
                                 PReasoning, PTool, peer_contexts, quarlo_contexts, shapes)
from quarlo.runtime.reflection import (InMemoryReflectionPolicyManager, InMemoryStrategyRegistry, ReflectionPolicies,
                                       ReflectionRequest, ReflectionRuntime, ReflectionType)
from quarlo.runtime.reflection.strategies import MultiPassStrategy

T = ReflectionType
TYPES = {"reasoning": [T.SELF, T.CHAIN], "tool": [T.TOOL, T.MULTI_STEP], "knowledge": [T.KNOWLEDGE, T.MULTI_STEP],
         "memory": [T.MEMORY, T.MULTI_STEP], "error": [T.ERROR, T.FINAL], "chain": [T.CHAIN, T.MULTI_STEP]}


# ----- the peer: plain Python -----

def typed(cls):
    class Typed(cls):
        @property
        def supported_types(self):
            return list(TYPES[self.name])
    return Typed


@dataclass(slots=True)
class PRequest:
    execution_id: str = ""
    execution_result: Any = None
    reflection_type: Any = T.SELF
    context: Optional[PContext] = None
    strategy: Optional[str] = None


@dataclass(slots=True)
class PUsage:
    tokens: int = 0
    cost: float = 0.0
    duration_ms: float = 0.0


@dataclass(slots=True)
class PMetrics:
    duration_ms: float = 0.0
    analyzers_run: int = 0
    issues_found: int = 0
    improvements_generated: int = 0
    confidence_before: float = 1.0
    confidence_after: float = 1.0
    resource_usage: PUsage = field(default_factory=PUsage)
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PResult:
    reflection_id: str = ""
    execution_id: str = ""
    reflection_type: Any = T.SELF
    status: str = "pending"
    confidence_adjustment: float = 0.0
    issues: list = field(default_factory=list)
    improvements: list = field(default_factory=list)
    summary: str = ""
    metrics: PMetrics = field(default_factory=PMetrics)
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PStrategyResult:
    analysis_results: list
    strategy_name: str
    metadata: dict = field(default_factory=dict)


class PContextManager:
    async def collect(self, request):
        c = request.context
        if c is None:
            return PContext(request.execution_id, request.execution_result, request.reflection_type)
        return PContext(request.execution_id, request.execution_result, request.reflection_type, c.goal_context,
                        c.agent_context, c.tool_context, c.knowledge_context, c.memory_context, c.metadata)


class PSinglePass:
    async def execute(self, context, analyzers):
        return PStrategyResult([await a.analyze(context) for a in analyzers
                                if context.reflection_type in a.supported_types], "single_pass")


class PMultiPass:
    def __init__(self, max_passes=2):
        self._max_passes = max_passes

    async def execute(self, context, analyzers):
        results = []
        for p in range(self._max_passes):
            for a in analyzers:
                if context.reflection_type in a.supported_types:
                    r = await a.analyze(context)
                    if p > 0:
                        r.metadata["pass"] = p
                        r.metadata["refined"] = True
                    results.append(r)
        return PStrategyResult(results, "multi_pass", {"passes": self._max_passes})


def summary(issues, improvements, confidence):
    third = (f"confidence +{confidence:.2f}" if confidence > 0 else
             f"confidence {confidence:.2f}" if confidence < 0 else "confidence unchanged")
    return f"Found {len(issues)} issue(s); {len(improvements)} improvement(s); {third}"


class PPipeline:
    def __init__(self):
        self._cm, self._det, self._gen, self._calc = PContextManager(), PDetector(), PGenerator(), PCalculator()

    async def execute(self, request, strategy, analyzers):
        start = time.monotonic()
        try:
            context = await self._cm.collect(request)
            results = (await strategy.execute(context, analyzers)).analysis_results
            issues = await self._det.detect(results, context)
            improvements = await self._gen.generate(issues, context)
            confidence = await self._calc.calculate(results, issues, context)
            ms = (time.monotonic() - start) * 1000
            metrics = PMetrics(ms, len(analyzers), len(issues), len(improvements), 1.0, 1.0 + confidence, PUsage(0, 0.0, ms))
            return PResult("", request.execution_id, request.reflection_type, "completed", confidence, issues,
                           improvements, summary(issues, improvements, confidence), metrics)
        except Exception as e:
            return PResult("", request.execution_id, request.reflection_type, "failed", summary=f"Pipeline failed: {e}",
                           metrics=PMetrics((time.monotonic() - start) * 1000))


class PRuntime:
    def __init__(self, max_reflections):
        self._registry, self._history, self._by_execution, self._counts = {}, {}, {}, {}
        self._max, self._rules = max_reflections, []
        self._strategies = {"single_pass": PSinglePass(), "multi_pass": PMultiPass()}
        self._analyzers = {a.name: a for a in (typed(c)() for c in (PReasoning, PTool, PKnowledge, PMemory, PError, PChain))}
        self._pipeline = PPipeline()
        self._active = self._total = self._success = self._failed = 0

    def _should(self, execution_id, rtype):
        if self._counts.get(execution_id, 0) >= self._max:
            return False
        for rule in self._rules:
            if rule.enabled and rule.reflection_type == rtype:
                return True
        return not self._rules

    async def reflect(self, request):
        rtype = request.reflection_type
        if not self._should(request.execution_id, rtype):
            return PResult("", request.execution_id, rtype, "cancelled", summary="Reflection cancelled by policy")
        self._active += 1
        self._total += 1
        name = request.strategy if isinstance(request.strategy, str) and request.strategy else "single_pass"
        strategy = self._strategies.get(name) or self._strategies.get("single_pass")
        result = await self._pipeline.execute(request, strategy, list(self._analyzers.values()))
        result.reflection_id = str(uuid.uuid4())
        self._counts[request.execution_id] = self._counts.get(request.execution_id, 0) + 1
        self._registry[result.reflection_id] = result
        self._history[result.reflection_id] = result
        self._by_execution.setdefault(result.execution_id, []).append(result.reflection_id)
        self._active = max(0, self._active - 1)
        if result.status == "completed":
            self._success += 1
        elif result.status == "failed":
            self._failed += 1
        return result


# ----- the runs -----

def quarlo_runtime():
    strategies = InMemoryStrategyRegistry()
    strategies.register("multi_pass", MultiPassStrategy())
    return ReflectionRuntime(strategy_registry=strategies,
                             policy_manager=InMemoryReflectionPolicyManager(ReflectionPolicies(max_reflections=10**9)))


def peer_runtime():
    return PRuntime(10**9)


async def drive(rt, requests):
    return [await rt.reflect(r) for r in requests]


def outcome(results):
    return [(str(r.status).split(".")[-1].lower(), [(i.issue_type, i.severity, i.description) for i in r.issues],
             [(p.improvement_type, p.priority, p.description) for p in r.improvements],
             r.confidence_adjustment, r.summary, r.metrics.analyzers_run) for r in results]


def main():
    data = shapes()
    qreq = [ReflectionRequest(c.execution_id, c.execution_result, c.reflection_type, c, "multi_pass")
            for c in quarlo_contexts(data)]
    preq = [PRequest(c.execution_id, c.execution_result, c.reflection_type, c, "multi_pass") for c in peer_contexts(data)]
    a = asyncio.run(drive(quarlo_runtime(), qreq))
    b = asyncio.run(drive(peer_runtime(), preq))
    assert outcome(a) == outcome(b), "outcomes differ"
    timed = alternate({
        "quarlo": lambda: asyncio.run(drive(quarlo_runtime(), qreq)),
        "python": lambda: asyncio.run(drive(peer_runtime(), preq)),
    }, rounds=5)
    print(f"reflections: {len(qreq):,}, multi-pass (2 passes) over six analyzers")
    for name, label in (("quarlo", "quarlo ReflectionRuntime.reflect"),
                        ("python", "plain Python peer (slotted dataclasses)")):
        best, median = timed[name]
        print(f"{label:44s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    ratio = timed["quarlo"][0] / timed["python"][0]
    print(f"ratio quarlo/python (best): {ratio:.2f}x  (goal <= 0.5x)")


if __name__ == "__main__":
    main()
