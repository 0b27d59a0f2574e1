"""EvaluationRuntime: the entry point of the evaluation runtime.

runtime = EvaluationRuntime()
result = await runtime.evaluate(EvaluationRequest(execution_id="run-1", evaluation_type=EvaluationType.GOAL))"""
from collections.abc import AsyncIterator
from typing import Any

from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.observability import EvaluationObservability
from quarlo.runtime.evaluation.pipeline.pipeline import EvaluationPipeline
from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager
from quarlo.runtime.evaluation.registry.evaluation_registry import InMemoryEvaluationRegistry
from quarlo.runtime.evaluation.registry.evaluator_registry import InMemoryEvaluatorRegistry
from quarlo.runtime.evaluation.registry.strategy_registry import InMemoryStrategyRegistry
from quarlo.runtime.evaluation.types.models import EvaluationChunk, EvaluationRequest, EvaluationResult

class EvaluationRuntime:
    """Evaluates finished executions. Admits each request through the policy manager (a refused one returns
    a CANCELLED result kept nowhere), runs the strategy the request names ("rule_based" when it names none;
    an unregistered name raises EvaluationStrategyError "EVALUATION_STRATEGY_NOT_FOUND" naming the
    registered strategies) over every registered evaluator through the pipeline, gives the result a fresh
    evaluation_id and records it in the evaluation registry, the history, the policy manager and the
    observability. Registries and managers passed in are shared, not copied; the facade registers the
    rule-based strategy and the nine default evaluators in them (plus the faithfulness and
    context-relevance judges when a judge_provider is given).

    Everything lives in process memory: the evaluation registry and the history keep every completed
    result for the facade's life (pass your own and clear them when you need bounds). Nothing is kept per
    tenant: one facade serves whoever holds it. An evaluation suspends only while its strategy runs; the
    bookkeeping is synchronous.

    The run's answer is read from execution_result.output["response"] (else output["answer"]) and its
    passages from output["contexts"]; the response evaluators and the judges run on those only."""
    def __init__(
        self,
        evaluation_registry: InMemoryEvaluationRegistry | None = None,
        strategy_registry: InMemoryStrategyRegistry | None = None,
        evaluator_registry: InMemoryEvaluatorRegistry | None = None,
        history_manager: InMemoryEvaluationHistoryManager | None = None,
        policy_manager: InMemoryEvaluationPolicyManager | None = None,
        judge_provider: Any | None = None,
    ) -> None: ...
    @property
    def _evaluation_registry(self) -> InMemoryEvaluationRegistry: ...
    @property
    def _strategy_registry(self) -> InMemoryStrategyRegistry: ...
    @property
    def _evaluator_registry(self) -> InMemoryEvaluatorRegistry: ...
    @property
    def _history(self) -> InMemoryEvaluationHistoryManager: ...
    @property
    def _policies(self) -> InMemoryEvaluationPolicyManager: ...
    @property
    def _judge_provider(self) -> Any | None: ...
    @property
    def _pipeline(self) -> EvaluationPipeline: ...
    @property
    def _observability(self) -> EvaluationObservability: ...
    async def evaluate(self, request: EvaluationRequest) -> EvaluationResult:
        """The EvaluationResult of `request` (COMPLETED, FAILED, or CANCELLED when the policy manager
        refuses the execution). Only a cancellation, or an error of a collaborator, is raised."""
    def evaluate_stream(self, request: EvaluationRequest) -> AsyncIterator[EvaluationChunk]:
        """An async iterator yielding one EvaluationChunk "evaluation.completed" with the result's id and status."""
    def get_evaluation(self, evaluation_id: str) -> EvaluationResult | None:
        """The result registered under `evaluation_id`, or None."""
    def list_evaluations(
        self, execution_id: str | None = None, evaluation_type: str | None = None, limit: int = 100
    ) -> list[EvaluationResult]:
        """Without execution_id: every completed result, oldest first (evaluation_type and limit do not
        apply). With one: the history's results of that execution, of `evaluation_type` (an
        EvaluationType value; None or "" for all), at most `limit`."""
    def get_observability_metrics(self) -> dict[str, Any]:
        """The observability counters: active_evaluations, total_evaluations, success_count, failed_count."""
    async def health_check(self) -> bool:
        """True."""

__all__ = ["EvaluationRuntime"]
