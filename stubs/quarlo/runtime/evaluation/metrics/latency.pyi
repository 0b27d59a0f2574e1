"""LatencyMetric: 1.0 for no duration, falling linearly to 0.0 at the limit."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

_DEFAULT_MAX_MS: float

class LatencyMetric:
    """1.0 for no duration, falling linearly to 0.0 at the limit: the execution result's duration_ms against
    max_ms (default 30000.0)."""
    def __init__(self, max_ms: float = 30000.0) -> None: ...
    @property
    def _max_ms(self) -> float: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """1.0 when duration_ms is <= 0, else max(0.0, 1.0 - duration_ms / max_ms). Never suspends."""
