"""The built-in price table and the default cost calculator."""
from quarlo.runtime.model.contracts.cost import ModelPricing
from quarlo.runtime.model.contracts.usage import TokenUsage
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate

DEFAULT_PRICING: dict[str, ModelPricing]

class DefaultCostCalculator(CostCalculator):
    """Prices calls from the built-in table merged with custom prices; a versioned name ("gpt-4-0613", "claude-3-opus@2024") takes the longest matching entry."""
    _VERSION_SEPARATORS: tuple[str, ...]
    @property
    def _pricing(self) -> dict[str, ModelPricing]: ...
    def __init__(self, custom_pricing: dict[str, ModelPricing] | None = None) -> None: ...
    @property
    def provider_name(self) -> str:
        """Always "default"."""
    def _get_pricing(self, model: str) -> ModelPricing | None: ...
    def estimate_cost(self, model: str, input_tokens: int, output_tokens: int) -> CostEstimate:
        """The estimated cost of a call of that size."""
    def calculate_actual_cost(self, model: str, usage: TokenUsage) -> float:
        """The cost of a finished call from its token usage (0.0 without a price)."""
