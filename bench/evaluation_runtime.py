"""Evaluation runtime: 10,000 evaluations through quarlo's EvaluationRuntime against the same road
written in plain Python on asyncio.

The road: admission by a per-execution cap, the rule-based strategy picked by name, the pipeline
building the context (response and knowledge contexts from the run's output), the strategy running
every evaluator that declares the request's type, the composite mean, the per-metric fold, the
quality category, a fresh id, and the bookkeeping (policy count, result registry, history,
counters). The peer is what an application would write without quarlo: `@dataclass(slots=True)`
records, async methods, uuid.uuid4(), dicts for the registries. No packaged library does this work.

Both roads run the facade's own evaluator set for a judge provider: the nine heuristic evaluators
and the two LLM judges, of which three serve a RESPONSE evaluation (the response evaluator, the
faithfulness judge, which awaits the provider, and the context-relevance judge, which finds no
question in a pipeline-built context and returns no score); the peer has the same three written
in Python beside eight evaluators of other types that the strategy skips. The provider is one
scripted async object shared by both roads. Outcomes (scores, overall score, category, counts)
are checked equal once. Rounds alternate; figures are best and median of five, in milliseconds.
Goal: quarlo at most 0.5x the peer's time.
"""
import asyncio
import re
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import alternate
from quarlo.runtime.evaluation import (EvaluationPolicies, EvaluationRequest, EvaluationRuntime, EvaluationType,
                                       ExecutionResult, InMemoryEvaluationPolicyManager)

N = 10_000
TYPES = list(EvaluationType)


# ----- the provider both roads' judges ask -----

class ScriptedProvider:
    async def complete(self, prompt, **kwargs):
        return "score=0.85"


PROVIDER = ScriptedProvider()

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


FAITHFULNESS_PROMPT = (
    "You are a strict faithfulness judge for a RAG system. Rate how well the answer is supported by the provided "
    "context on a scale from 0.0 (fully hallucinated) to 1.0 (fully grounded). Only reward claims present in the "
    "context.\n\nQuestion: {question}\n\nContext:\n{context}\n\nAnswer: {answer}\n\nRespond with ONLY a score in the "
    "format: score=X.XX")
SCORE_RE = re.compile(r"(?:score|rating|relevance|faithfulness)\s*[:=]\s*(-?(?:\d+(?:\.\d+)?|\.\d+))", re.I)


class PResponseEvaluator:
    name = "response"

    @property
    def supported_types(self):
        return [EvaluationType.RESPONSE]

    async def evaluate(self, context):
        rc = context.response_context
        if rc is None:
            return []
        n = len(rc.response_content)
        completeness = min(n / 1000.0, 1.0)
        quality = rc.response_quality if rc.response_quality > 0 else 0.5
        scores = [PScore(str(uuid.uuid4()), "response_completeness", completeness, 0.5, completeness, 0.6,
                         f"Response length: {n} chars"),
                  PScore(str(uuid.uuid4()), "response_quality", quality, 1.0, quality, 0.8,
                         f"Reported response quality: {quality!r}")]
        if rc.response_metrics:
            values = [v for v in rc.response_metrics.values() if isinstance(v, (int, float))]
            m = min(sum(values) / len(rc.response_metrics), 1.0)
            scores.append(PScore(str(uuid.uuid4()), "response_metrics", m, 0.7, m, 0.7,
                                 f"Response metrics: {len(rc.response_metrics)} indicators"))
        return scores


class PJudge:
    def __init__(self, name, provider, faithfulness):
        self.name, self._provider, self._faithfulness = name, provider, faithfulness

    @property
    def supported_types(self):
        return [EvaluationType.RESPONSE, EvaluationType.KNOWLEDGE_QUALITY]

    async def evaluate(self, context):
        answer = ""
        if self._faithfulness:
            if context.response_context is None:
                return []
            answer = context.response_context.response_content
        k = context.knowledge_context
        if k is None:
            return []
        passages = [str(r.get("content", "")) for r in k.knowledge_results]
        passages = [p for p in passages if p]
        question = str(context.metadata.get("question", ""))
        if not question and context.objective is not None:
            question = context.objective.description
        if (not answer if self._faithfulness else not question) or not passages:
            return []
        prompt = FAITHFULNESS_PROMPT.replace("{question}", question).replace("{context}", "\n---\n".join(passages)) \
            .replace("{answer}", answer)
        try:
            reply = await self._provider.complete(prompt, temperature=0.0, max_tokens=1024)
        except Exception:
            return []
        match = SCORE_RE.search(reply)
        if match is None:
            return []
        value = float(match.group(1))
        return [PScore(str(uuid.uuid4()), self.name, value, 1.0, value, 0.7,
                       "LLM-judge faithfulness verdict: " + reply.strip()[:200])]


class PSkipped:
    """An evaluator of another type: the strategy reads its types and skips it."""

    def __init__(self, name, evaluation_type):
        self.name, self._type = name, evaluation_type

    @property
    def supported_types(self):
        return [self._type]

    async def evaluate(self, context):
        raise AssertionError("never called")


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

OUTPUTS = [{"response": "Paris is the capital of France. " * (i % 5 + 1), "contexts": ["Paris, France"] * (i % 3 + 1)}
           for i in range(16)]


def quarlo_requests():
    return [EvaluationRequest(execution_id=f"run-{i % 100}", evaluation_type=EvaluationType.RESPONSE,
                              execution_result=ExecutionResult(output=OUTPUTS[i % 16])) for i in range(N)]


def peer_requests():
    return [PRequest(f"run-{i % 100}", PExecutionResult(OUTPUTS[i % 16]), EvaluationType.RESPONSE) for i in range(N)]


def quarlo_runtime():
    return EvaluationRuntime(judge_provider=PROVIDER,
                             policy_manager=InMemoryEvaluationPolicyManager(EvaluationPolicies(max_evaluations=10**9)))


def peer_runtime():
    skipped = [PSkipped(t.value, t) for t in TYPES if t != EvaluationType.RESPONSE]
    evaluators = skipped[:1] + [PResponseEvaluator()] + skipped[1:] + [
        PJudge("faithfulness", PROVIDER, True), PJudge("context_relevance", PROVIDER, False)]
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
    print(f"evaluations: {N:,}, evaluators per evaluation: 3 run (one awaits the provider), 8 skipped")
    for name, label in (("quarlo", "quarlo EvaluationRuntime.evaluate"),
                        ("python", "plain Python peer (slotted dataclasses)")):
        best, median = timed[name]
        print(f"{label:44s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    ratio = timed["quarlo"][0] / timed["python"][0]
    print(f"ratio quarlo/python (best): {ratio:.2f}x  (goal <= 0.5x)")


if __name__ == "__main__":
    main()
