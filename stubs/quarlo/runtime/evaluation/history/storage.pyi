import abc

from quarlo.runtime.evaluation.types.models import EvaluationResult

class EvaluationHistoryStorage(metaclass=abc.ABCMeta):
    @abc.abstractmethod
    def store(self, result: EvaluationResult) -> None: ...
    @abc.abstractmethod
    def get(self, evaluation_id: str) -> EvaluationResult | None: ...
    @abc.abstractmethod
    def list_by_execution(
        self, execution_id: str, evaluation_type: str | None = None, limit: int = 100
    ) -> list[EvaluationResult]: ...
    @abc.abstractmethod
    def clear(self) -> None: ...

__all__ = ["EvaluationHistoryStorage"]
