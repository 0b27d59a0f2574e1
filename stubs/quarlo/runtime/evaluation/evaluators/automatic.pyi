"""AutomaticEvaluator: scores a run's success, latency and numeric metadata."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class AutomaticEvaluator:
    """Scores the execution result: execution_success (1.0 or 0.0), execution_latency (1 - duration_ms / 30000,
    floored at 0; only for a positive duration) and execution_metadata (the mean of the metadata's numeric
    values over all entries, capped at 1.0; only for non-empty metadata)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """One to three EvaluationScore records for the context's execution_result. Never suspends."""
