"""EvaluationObservability: counters of the evaluations that pass through the runtime facade."""
from typing import Any

from quarlo.runtime.evaluation.types.models import EvaluationResult

class EvaluationObservability:
    """Four counters in process memory: evaluations running now, started, completed with status
    COMPLETED and with status FAILED. Nothing is timed, logged or kept per execution or tenant."""
    def __init__(self) -> None: ...
    def on_evaluation_started(self, execution_id: str) -> None:
        """Counts a started evaluation (running and total)."""
    def on_evaluation_completed(self, result: EvaluationResult) -> None:
        """Counts a completion: one fewer running (never below 0), and a success or failure by the result's status."""
    def get_metrics(self) -> dict[str, Any]:
        """A new dictionary: active_evaluations, total_evaluations, success_count, failed_count."""
    def reset(self) -> None:
        """All four counters back to 0."""
    @property
    def _active(self) -> int: ...
    @property
    def _total(self) -> int: ...
    @property
    def _success(self) -> int: ...
    @property
    def _failed(self) -> int: ...

__all__ = ["EvaluationObservability"]
