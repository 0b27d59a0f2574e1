"""SuccessRateMetric."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

class SuccessRateMetric:
    """1.0 when the execution result's success is true (by its truth value), else 0.0."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """The metric's value (a float) for `context`. Never suspends."""
