"""InMemoryEvaluationHistoryManager: finished evaluation results in process memory."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationResult

class InMemoryEvaluationHistoryManager:
    """Finished EvaluationResult records in process memory: by evaluation id (a later result under
    the same id replaces the earlier one) and per execution id in store order. Results are held
    by reference, never copied. Nothing is written anywhere and nothing is kept per tenant: the
    history grows with every store until clear() (no capacity limit, no eviction)."""
    def __init__(self) -> None: ...
    @property
    def _history(self) -> dict[str, EvaluationResult]: ...
    @property
    def _by_execution(self) -> dict[str, list[str]]: ...
    def store(self, result: EvaluationResult) -> None:
        """Keeps `result` under its evaluation_id and appends that id to its execution's list."""
    def get(self, evaluation_id: str) -> EvaluationResult | None:
        """The result stored under `evaluation_id`, or None."""
    def list_by_execution(
        self, execution_id: str, evaluation_type: EvaluationType | str | None = None, limit: int = 100
    ) -> list[EvaluationResult]:
        """A new list of the execution's results, oldest first, kept when their evaluation_type equals
        `evaluation_type` (a member or its text; None keeps all), cut like [:limit]."""
    def clear(self) -> None:
        """Forgets every result."""

__all__ = ["InMemoryEvaluationHistoryManager"]
