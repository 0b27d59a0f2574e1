"""EvaluationHistoryStorage: the interface of a store of finished evaluation results."""
import abc

from quarlo.runtime.evaluation.types.models import EvaluationResult

class EvaluationHistoryStorage(metaclass=abc.ABCMeta):
    """A store of finished EvaluationResult records: store, get by evaluation id, list per execution, clear.
    All four operations are synchronous."""
    @abc.abstractmethod
    def store(self, result: EvaluationResult) -> None:
        """Keeps `result`."""
    @abc.abstractmethod
    def get(self, evaluation_id: str) -> EvaluationResult | None:
        """The result stored under `evaluation_id`, or None."""
    @abc.abstractmethod
    def list_by_execution(
        self, execution_id: str, evaluation_type: str | None = None, limit: int = 100
    ) -> list[EvaluationResult]:
        """The execution's results, oldest first, of one type when given, at most `limit`."""
    @abc.abstractmethod
    def clear(self) -> None:
        """Forgets every result."""

__all__ = ["EvaluationHistoryStorage"]
