"""TokenEfficiencyMetric: 1.0 for no tokens, falling linearly to 0.0 at the limit."""
from quarlo.runtime.evaluation.types.models import EvaluationContext

_DEFAULT_MAX_TOKENS: int

class TokenEfficiencyMetric:
    """1.0 for no tokens, falling linearly to 0.0 at the limit: the context's metadata["tokens"] (0 when absent)
    against max_tokens (default 100000)."""
    def __init__(self, max_tokens: int = 100000) -> None: ...
    @property
    def _max_tokens(self) -> int: ...
    @property
    def name(self) -> str:
        """The metric's fixed name."""
    async def calculate(self, context: EvaluationContext) -> float:
        """1.0 when the token count is <= 0, else max(0.0, 1.0 - tokens / max_tokens). Never suspends."""
