"""CostEfficiencyMetric: 1.0 for no cost, falling linearly to 0.0 at the limit."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

_DEFAULT_MAX_COST: float

class CostEfficiencyMetric:
    """1.0 for no cost, falling linearly to 0.0 at the limit: the context's metadata["cost"] (0.0 when absent)
    against max_cost (default 10.0)."""
    def __init__(self, max_cost: float = 10.0) -> None: ...
    @property
    def _max_cost(self) -> float: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """1.0 when the cost is <= 0, else max(0.0, 1.0 - cost / max_cost). Never suspends."""
