import abc
from collections.abc import AsyncIterator

from quarlo.runtime.evaluation.types.models import EvaluationChunk, EvaluationRequest, EvaluationResult

class EvaluationRuntimeInterface(abc.ABC):
    @abc.abstractmethod
    async def evaluate(self, request: EvaluationRequest) -> EvaluationResult: ...
    @abc.abstractmethod
    async def evaluate_stream(self, request: EvaluationRequest) -> AsyncIterator[EvaluationChunk]: ...
    @abc.abstractmethod
    def get_evaluation(self, evaluation_id: str) -> EvaluationResult | None: ...
    @abc.abstractmethod
    def list_evaluations(
        self, execution_id: str | None = None, evaluation_type: str | None = None, limit: int = 100
    ) -> list[EvaluationResult]: ...
