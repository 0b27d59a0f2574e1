"""WorkflowEvaluator: scores a run's success, output completeness and latency."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class WorkflowEvaluator:
    """Scores the execution result: workflow_success (1.0 or 0.0), workflow_output_completeness (the length of
    the output's printed form over 500, capped at 1.0; 0.0 for no output) and workflow_latency
    (1 - duration_ms / 30000, floored at 0; only for a positive duration)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Two or three EvaluationScore records for the context's execution_result. Never suspends."""
