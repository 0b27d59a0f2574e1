import abc

from quarlo.runtime.model.contracts.usage import TokenUsage

class CostEstimate:
    estimated_cost: float
    input_cost: float
    output_cost: float
    available: bool
    def __init__(self, estimated_cost: float, input_cost: float = 0.0, output_cost: float = 0.0,
                 available: bool = True) -> None: ...

class CostCalculator(abc.ABC):
    @abc.abstractmethod
    def estimate_cost(self, model: str, input_tokens: int, output_tokens: int) -> CostEstimate: ...
    @abc.abstractmethod
    def calculate_actual_cost(self, model: str, usage: TokenUsage) -> float: ...
    @property
    @abc.abstractmethod
    def provider_name(self) -> str: ...
