"""The contract of an evaluation runtime."""
import abc
from collections.abc import AsyncIterator

from quarlo.runtime.evaluation.types.models import EvaluationChunk, EvaluationRequest, EvaluationResult

class EvaluationRuntimeInterface(abc.ABC):
    """Evaluates requests, streams their outcome, and answers queries over stored results."""
    @abc.abstractmethod
    async def evaluate(self, request: EvaluationRequest) -> EvaluationResult:
        """Evaluates the run `request` describes and returns the EvaluationResult."""
    @abc.abstractmethod
    async def evaluate_stream(self, request: EvaluationRequest) -> AsyncIterator[EvaluationChunk]:
        """Evaluates `request` and yields its outcome as EvaluationChunk records, in order."""
    @abc.abstractmethod
    def get_evaluation(self, evaluation_id: str) -> EvaluationResult | None:
        """The stored EvaluationResult with that id, or None."""
    @abc.abstractmethod
    def list_evaluations(
        self, execution_id: str | None = None, evaluation_type: str | None = None, limit: int = 100
    ) -> list[EvaluationResult]:
        """Stored results, filtered by execution id and evaluation type, at most `limit`."""
