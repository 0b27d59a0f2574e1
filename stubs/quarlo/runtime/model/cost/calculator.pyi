"""The cost calculator interface."""
import abc

from quarlo.runtime.model.contracts.usage import TokenUsage

class CostEstimate:
    """The estimated cost of a call; available is false when no price is known."""
    estimated_cost: float
    input_cost: float
    output_cost: float
    available: bool
    def __init__(self, estimated_cost: float, input_cost: float = 0.0, output_cost: float = 0.0,
                 available: bool = True) -> None: ...

class CostCalculator(abc.ABC):
    """Prices one provider's model calls: estimate_cost, calculate_actual_cost and the provider_name property, all synchronous and abstract."""
    @abc.abstractmethod
    def estimate_cost(self, model: str, input_tokens: int, output_tokens: int) -> CostEstimate:
        """The CostEstimate of a call with these token counts."""
    @abc.abstractmethod
    def calculate_actual_cost(self, model: str, usage: TokenUsage) -> float:
        """The cost of a finished call."""
    @property
    @abc.abstractmethod
    def provider_name(self) -> str:
        """The provider whose calls this calculator prices."""
