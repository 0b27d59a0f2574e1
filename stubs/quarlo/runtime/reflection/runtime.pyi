"""ReflectionRuntime: the entry point of reflection on finished executions.

Nothing inside quarlo builds this runtime (the service container, the engine and the request
pipeline never reach it): an application constructs one and awaits it after a run finishes.

    runtime = ReflectionRuntime()
    result = await runtime.reflect(ReflectionRequest(execution_id="run-1", reflection_type=ReflectionType.TOOL))
    print(result.summary, result.confidence_adjustment)"""
from collections.abc import AsyncIterator
from typing import Any

from quarlo.runtime.reflection.history.manager import InMemoryReflectionHistoryManager
from quarlo.runtime.reflection.observability import ReflectionObservability
from quarlo.runtime.reflection.pipeline.pipeline import ReflectionPipeline
from quarlo.runtime.reflection.policies.manager import InMemoryReflectionPolicyManager
from quarlo.runtime.reflection.registry.analyzer_registry import InMemoryAnalyzerRegistry
from quarlo.runtime.reflection.registry.reflection_registry import InMemoryReflectionRegistry
from quarlo.runtime.reflection.registry.strategy_registry import InMemoryStrategyRegistry
from quarlo.runtime.reflection.types.models import ReflectionChunk, ReflectionRequest, ReflectionResult

class ReflectionRuntime:
    """Reflects on finished executions. Admits each request through the policy manager (a refused one
    returns a CANCELLED result kept nowhere), runs the strategy the request names ("single_pass" when it
    names none or an unknown one) over every registered analyzer through the pipeline, gives the result a
    fresh reflection_id and records it in the reflection registry, the history, the policy manager and the
    observability. Registries, history and policy manager passed in are shared, not copied; the facade
    registers the single-pass strategy and the six default analyzers in them.

    Everything lives in process memory and grows with every reflection (the collaborators' own clear and
    reset operations are the application's to call). Nothing is kept per tenant: one facade serves whoever
    holds it. A reflection suspends only while its pipeline runs; the bookkeeping is synchronous."""
    def __init__(
        self,
        reflection_registry: InMemoryReflectionRegistry | None = None,
        strategy_registry: InMemoryStrategyRegistry | None = None,
        analyzer_registry: InMemoryAnalyzerRegistry | None = None,
        history_manager: InMemoryReflectionHistoryManager | None = None,
        policy_manager: InMemoryReflectionPolicyManager | None = None,
    ) -> None: ...
    @property
    def _reflection_registry(self) -> InMemoryReflectionRegistry: ...
    @property
    def _strategy_registry(self) -> InMemoryStrategyRegistry: ...
    @property
    def _analyzer_registry(self) -> InMemoryAnalyzerRegistry: ...
    @property
    def _history(self) -> InMemoryReflectionHistoryManager: ...
    @property
    def _policies(self) -> InMemoryReflectionPolicyManager: ...
    @property
    def _pipeline(self) -> ReflectionPipeline: ...
    @property
    def _observability(self) -> ReflectionObservability: ...
    async def reflect(self, request: ReflectionRequest) -> ReflectionResult:
        """The ReflectionResult of `request` (COMPLETED, FAILED, or CANCELLED when the policy manager
        refuses). Only a cancellation, or an error of a collaborator, is raised."""
    def reflect_stream(self, request: ReflectionRequest) -> AsyncIterator[ReflectionChunk]:
        """An async iterator yielding one ReflectionChunk "reflection.completed" with the result's id, status and summary."""
    def get_reflection(self, reflection_id: str) -> ReflectionResult | None:
        """The result registered under `reflection_id`, or None."""
    def list_reflections(
        self, execution_id: str | None = None, reflection_type: str | None = None, limit: int = 100
    ) -> list[ReflectionResult]:
        """Without execution_id: the first `limit` stored results (reflection_type does not apply). With
        one: the history's results of that execution, of `reflection_type` (a ReflectionType value;
        None or "" for all), at most `limit`."""
    def get_observability_metrics(self) -> dict[str, Any]:
        """The counters: active_reflections, total_reflections, success_count, failed_count."""
    def _register_defaults(self) -> None: ...
    async def health_check(self) -> bool:
        """True."""

__all__ = ["ReflectionRuntime"]
