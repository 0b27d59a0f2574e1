"""Evaluation runtime: 10,000 evaluations through quarlo's EvaluationRuntime against the same road
written in plain Python on asyncio.

The road: admission by a per-execution cap, the rule-based strategy picked by name, the pipeline
building the context (response and knowledge contexts from the run's output), the strategy running
every evaluator that declares the request's type, the composite mean, the per-metric fold, the
quality category, a fresh id, and the bookkeeping (policy count, result registry, history,
counters). The peer is what an application would write without quarlo: `@dataclass(slots=True)`
records, async methods, uuid.uuid4(), dicts for the registries. No packaged library does this work.

Both roads run the same evaluator list: three response evaluators written in Python (by shape: a
`supported_types` property and `async def evaluate`), each making its road's own score records,
beside eight evaluators of other types that the strategy skips. Outcomes (scores, overall score,
category, counts) are checked equal once. Rounds alternate; figures are best and median of five,
in milliseconds. Goal: quarlo at most 0.5x the peer's time.
"""
import asyncio
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import alternate
from quarlo.runtime.evaluation import (EvaluationPolicies, EvaluationRequest, EvaluationRuntime, EvaluationScore,
                                       EvaluationType, ExecutionResult, InMemoryEvaluationPolicyManager,
                                       InMemoryEvaluatorRegistry)

N = 10_000
TYPES = list(EvaluationType)


# ----- the evaluators, shared in shape by both roads -----

class LengthEvaluator:
    name = "length"

    def __init__(self, score_cls):
        self._score = score_cls

    @property
    def supported_types(self):
        return [EvaluationType.RESPONSE]

    async def evaluate(self, context):
        text = context.response_context.response_content if context.response_context is not None else ""
        value = min(len(text) / 200.0, 1.0)
        return [self._score(str(uuid.uuid4()), "length", value, 1.0, value, 0.6, "length")]


class GroundingEvaluator:
    name = "grounding"

    def __init__(self, score_cls):
        self._score = score_cls

    @property
    def supported_types(self):
        return [EvaluationType.RESPONSE]

    async def evaluate(self, context):
        k = context.knowledge_context
        value = 1.0 if k is not None and k.knowledge_results else 0.0
        return [self._score(str(uuid.uuid4()), "grounding", value, 1.0, value, 0.7, "grounding")]


class KeywordEvaluator:
    name = "keyword"

    def __init__(self, score_cls):
        self._score = score_cls

    @property
    def supported_types(self):
        return [EvaluationType.RESPONSE]

    async def evaluate(self, context):
        text = context.response_context.response_content if context.response_context is not None else ""
        value = 1.0 if "paris" in text.lower() else 0.25
        return [self._score(str(uuid.uuid4()), "keyword", value, 1.0, value, 0.8, "keyword")]


class Skipped:
    """An evaluator of another type: the strategy reads its types and skips it."""

    def __init__(self, name, evaluation_type):
        self.name, self._type = name, evaluation_type

    @property
    def supported_types(self):
        return [self._type]

    async def evaluate(self, context):
        raise AssertionError("never called")


# ----- the peer: plain Python -----

@dataclass(slots=True)
class PExecutionResult:
    output: dict = field(default_factory=dict)


@dataclass(slots=True)
class PRequest:
    execution_id: str = ""
    execution_result: PExecutionResult = field(default_factory=PExecutionResult)
    evaluation_type: Any = EvaluationType.AUTOMATIC
    objective: Any = None
    strategy: Optional[str] = None


@dataclass(slots=True)
class PResponseContext:
    response_id: str = ""
    response_content: str = ""
    response_quality: float = 0.0
    response_metrics: dict = field(default_factory=dict)


@dataclass(slots=True)
class PKnowledgeContext:
    knowledge_queries: list = field(default_factory=list)
    knowledge_results: list = field(default_factory=list)
    knowledge_metrics: dict = field(default_factory=dict)


@dataclass(slots=True)
class PContext:
    execution_id: str = ""
    execution_result: Any = None
    evaluation_type: Any = EvaluationType.AUTOMATIC
    objective: Any = None
    response_context: Any = None
    knowledge_context: Any = None
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PScore:
    score_id: str = ""
    metric_name: str = ""
    score: float = 0.0
    weight: float = 1.0
    normalized_score: float = 0.0
    confidence: float = 0.0
    reasoning: str = ""
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PAssessment:
    assessment_id: str = ""
    quality_category: str = "average"
    quality_score: float = 0.0
    threshold: float = 0.5
    reasoning: str = ""


@dataclass(slots=True)
class PMetrics:
    duration_ms: float = 0.0
    evaluators_run: int = 0
    scores_calculated: int = 0


@dataclass(slots=True)
class PResult:
    evaluation_id: str = ""
    execution_id: str = ""
    evaluation_type: Any = EvaluationType.AUTOMATIC
    status: str = "pending"
    scores: dict = field(default_factory=dict)
    overall_score: float = 0.0
    quality_assessment: PAssessment = field(default_factory=PAssessment)
    metrics: PMetrics = field(default_factory=PMetrics)


class PRuleBased:
    async def execute(self, context, evaluators):
        scores = []
        for ev in evaluators:
            if context.evaluation_type in ev.supported_types:
                scores.extend(await ev.evaluate(context))
        if not scores:
            return scores
        avg = sum(s.score for s in scores) / len(scores)
        scores.append(PScore(str(uuid.uuid4()), "rule_based_composite", avg, 1.0, avg, 0.8,
                             f"Rule-based composite from {len(scores) - 1} evaluators"))
        return scores


def categorize(score):
    if score >= 0.9:
        return "excellent"
    if score >= 0.7:
        return "good"
    if score >= 0.5:
        return "average"
    if score >= 0.3:
        return "poor"
    return "critical"


class PPipeline:
    async def execute(self, request, strategy, evaluators):
        start = time.monotonic()
        try:
            output = request.execution_result.output or {}
            candidate = output["response"] if "response" in output else output.get("answer")
            response = PResponseContext(response_content=candidate if isinstance(candidate, str) else str(candidate)) \
                if candidate else None
            raw = output.get("contexts")
            knowledge = PKnowledgeContext(knowledge_results=[c if isinstance(c, dict) else {"content": str(c)}
                                                             for c in raw]) if raw else None
            context = PContext(request.execution_id, request.execution_result, request.evaluation_type,
                               request.objective, response, knowledge)
            all_scores = await strategy.execute(context, evaluators)
            scores = {}
            for s in all_scores:
                scores[s.metric_name] = s.normalized_score
            overall = sum(scores.values()) / len(scores) if scores else 0.0
            assessment = PAssessment("", categorize(overall), overall, 0.5, f"Based on {len(all_scores)} scores")
            metrics = PMetrics((time.monotonic() - start) * 1000, len(evaluators), len(all_scores))
            return PResult("", request.execution_id, request.evaluation_type, "completed", scores, overall,
                           assessment, metrics)
        except Exception:
            return PResult("", request.execution_id, request.evaluation_type, "failed",
                           metrics=PMetrics((time.monotonic() - start) * 1000))


class PRuntime:
    def __init__(self, evaluators, max_evaluations):
        self._registry, self._strategies, self._history_by_id, self._by_execution = {}, {}, {}, {}
        self._counts, self._max = {}, max_evaluations
        self._evaluators = {getattr(e, "name"): e for e in evaluators}
        self._strategies["rule_based"] = PRuleBased()
        self._pipeline = PPipeline()
        self._active = self._total = self._success = self._failed = 0

    async def evaluate(self, request):
        if self._counts.get(request.execution_id, 0) >= self._max:
            return PResult("", request.execution_id, request.evaluation_type, "cancelled")
        self._active += 1
        self._total += 1
        name = request.strategy if isinstance(request.strategy, str) and request.strategy else "rule_based"
        strategy = self._strategies.get(name) or self._strategies["rule_based"]
        result = await self._pipeline.execute(request, strategy, list(self._evaluators.values()))
        result.evaluation_id = str(uuid.uuid4())
        self._counts[request.execution_id] = self._counts.get(request.execution_id, 0) + 1
        self._registry[result.evaluation_id] = result
        self._history_by_id[result.evaluation_id] = result
        self._by_execution.setdefault(request.execution_id, []).append(result.evaluation_id)
        self._active = max(0, self._active - 1)
        if result.status == "completed":
            self._success += 1
        elif result.status == "failed":
            self._failed += 1
        return result


# ----- the runs -----

OUTPUTS = [{"response": "Paris is the capital of France." * (i % 5 + 1), "contexts": ["Paris, France"] * (i % 3)}
           for i in range(16)]
SKIPPED_TYPES = [t for t in TYPES if t != EvaluationType.RESPONSE]


def quarlo_requests():
    return [EvaluationRequest(execution_id=f"run-{i % 100}", evaluation_type=EvaluationType.RESPONSE,
                              execution_result=ExecutionResult(output=OUTPUTS[i % 16])) for i in range(N)]


def peer_requests():
    return [PRequest(f"run-{i % 100}", PExecutionResult(OUTPUTS[i % 16]), EvaluationType.RESPONSE) for i in range(N)]


def quarlo_runtime():
    registry = InMemoryEvaluatorRegistry()
    rt = EvaluationRuntime(evaluator_registry=registry,
                           policy_manager=InMemoryEvaluationPolicyManager(EvaluationPolicies(max_evaluations=10**9)))
    registry.register("response", LengthEvaluator(EvaluationScore))  # in place of the default of that type
    registry.register("grounding", GroundingEvaluator(EvaluationScore))
    registry.register("keyword", KeywordEvaluator(EvaluationScore))
    return rt


def peer_runtime():
    evaluators = [Skipped(f"skip-{t.value}", t) for t in SKIPPED_TYPES[:1]] + [LengthEvaluator(PScore)] + \
                 [Skipped(f"skip-{t.value}", t) for t in SKIPPED_TYPES[1:]] + \
                 [GroundingEvaluator(PScore), KeywordEvaluator(PScore)]
    return PRuntime(evaluators, 10**9)


async def drive(rt, requests):
    return [await rt.evaluate(r) for r in requests]


def outcome(results):
    return [({k: round(v, 12) for k, v in r.scores.items()}, round(r.overall_score, 12),
             str(r.quality_assessment.quality_category),
             r.metrics.evaluators_run, r.metrics.scores_calculated) for r in results]


def main():
    qreq, preq = quarlo_requests(), peer_requests()
    a = asyncio.run(drive(quarlo_runtime(), qreq))
    b = asyncio.run(drive(peer_runtime(), preq))
    assert outcome(a) == outcome(b), "outcomes differ"
    timed = alternate({
        "quarlo": lambda: asyncio.run(drive(quarlo_runtime(), qreq)),
        "python": lambda: asyncio.run(drive(peer_runtime(), preq)),
    }, rounds=5)
    print(f"evaluations: {N:,}, evaluators per evaluation: 3 run, 8 skipped")
    for name, label in (("quarlo", "quarlo EvaluationRuntime.evaluate"),
                        ("python", "plain Python peer (slotted dataclasses)")):
        best, median = timed[name]
        print(f"{label:44s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    ratio = timed["quarlo"][0] / timed["python"][0]
    print(f"ratio quarlo/python (best): {ratio:.2f}x  (goal <= 0.5x)")


if __name__ == "__main__":
    main()
