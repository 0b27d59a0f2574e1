"""RetrievalQualityMetric."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

class RetrievalQualityMetric:
    """The mean "relevance" of the knowledge results (0.0 for a result without one), summed as the built-in
    sum() does; 0.0 without a knowledge context or results."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """The metric's value (a float) for `context`. Never suspends."""
