"""Prices of models and costs of calls; rates are per 1,000 tokens."""
import enum
from typing import Any

class PricingModel(enum.StrEnum):
    """How a price is charged."""
    PER_TOKEN = "per_token"
    PER_REQUEST = "per_request"
    PER_IMAGE = "per_image"
    PER_SECOND = "per_second"
    FIXED = "fixed"

class CostInfo:
    """The cost of one model call; total_cost is stored as given."""
    currency: str
    prompt_cost: float
    completion_cost: float
    total_cost: float
    def __init__(self, currency: str = "USD", prompt_cost: float = 0.0, completion_cost: float = 0.0,
                 total_cost: float = 0.0) -> None: ...

class ModelPricing:
    """A model's price per 1,000 prompt and completion tokens."""
    model: str
    pricing_model: PricingModel
    prompt_rate: float
    completion_rate: float
    currency: str
    metadata: dict[str, Any]
    def __init__(self, model: str, pricing_model: PricingModel = ..., prompt_rate: float = 0.0,
                 completion_rate: float = 0.0, currency: str = "USD", metadata: dict[str, Any] = ...) -> None: ...
