"""MemoryQualityEvaluator: scores the success of the recorded memory operations and their indicators."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class MemoryQualityEvaluator:
    """Scores the context's memory_context: memory_operation_success (the share of memory_results whose
    "success" is true, a missing key counting as success; 0.0 without results) and memory_metrics (the mean
    of the numeric indicators over all entries, capped at 1.0; only for non-empty memory_metrics).
    No memory_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, one or two EvaluationScore records. Never suspends."""
