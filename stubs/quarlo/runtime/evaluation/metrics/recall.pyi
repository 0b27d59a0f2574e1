"""RecallMetric."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

class RecallMetric:
    """The share of knowledge results whose "relevance" (0.0 when absent) is above 0.5; 0.0 without a knowledge
    context or results."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """The metric's value (a float) for `context`. Never suspends."""
