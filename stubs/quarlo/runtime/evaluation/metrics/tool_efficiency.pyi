"""ToolEfficiencyMetric."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

class ToolEfficiencyMetric:
    """The share of tool calls whose "success" is true (a missing key counting as false); 0.0 without a tool
    context or calls."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """The metric's value (a float) for `context`. Never suspends."""
