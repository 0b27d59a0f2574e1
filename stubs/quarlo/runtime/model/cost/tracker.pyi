"""The cost tracker."""
import logging

from quarlo.runtime.model.contracts.usage import TokenUsage
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate

logger: logging.Logger
def __dir__() -> list[str]: ...

class CostRecord:
    """The cost of one priced call."""
    model: str
    provider: str
    cost: float
    def __init__(self, model: str, provider: str, cost: float) -> None: ...

class CostTracker:
    """Prices model calls through the calculator registered for each provider and keeps their records and total; calls without a calculator are counted as unpriced."""
    def __init__(self, calculators: dict[str, CostCalculator] | None = None) -> None: ...
    async def estimate_cost(self, model: str, provider: str, input_tokens: int, output_tokens: int) -> CostEstimate:
        """The provider's calculator's estimate, or an unavailable estimate of 0.0 when it has none."""
    async def calculate_cost(self, model: str, provider: str, usage: TokenUsage) -> float:
        """Prices a finished call and records it; 0.0, counted as unpriced, without a calculator."""
    def record(self, model: str, provider: str, cost: float) -> None:
        """Adds a record and its cost to the total."""
    @property
    def total_cost(self) -> float:
        """The sum of the recorded costs."""
    @property
    def unpriced_calls(self) -> int:
        """Calls that could not be priced (no calculator for their provider)."""
    @property
    def records(self) -> list[CostRecord]:
        """A copy of the records, oldest first."""
    def reset(self) -> None:
        """Clears the records, the total and the unpriced count; calculators stay registered."""
