"""The description of a model."""
from typing import Any

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.cost import ModelPricing

class ModelInfo:
    """One model a provider serves: identity, capabilities, flags, limits, price and speed."""
    name: str
    display_name: str
    version: str
    provider: str
    provider_model_id: str
    capabilities: list[ModelCapability]
    supports_streaming: bool
    supports_vision: bool
    supports_tool_calling: bool
    supports_json_output: bool
    supports_structured_output: bool
    supports_audio: bool
    supports_video: bool
    context_window: int
    max_output_tokens: int
    max_input_images: int
    max_input_audio: int
    pricing: ModelPricing | None
    avg_latency_ms: float | None
    avg_first_token_ms: float | None
    tokens_per_second: float | None
    description: str
    knowledge_cutoff: str | None
    training_data: str | None
    release_date: str | None
    deprecated: bool
    deprecation_date: str | None
    provider_metadata: dict[str, Any] | None
    def __init__(self, name: str, display_name: str = "", version: str = "", provider: str = "",
                 provider_model_id: str = "", capabilities: list[ModelCapability] = ..., supports_streaming: bool = True,
                 supports_vision: bool = False, supports_tool_calling: bool = False, supports_json_output: bool = False,
                 supports_structured_output: bool = False, supports_audio: bool = False, supports_video: bool = False,
                 context_window: int = 4096, max_output_tokens: int = 4096, max_input_images: int = 0,
                 max_input_audio: int = 0, pricing: ModelPricing | None = None, avg_latency_ms: float | None = None,
                 avg_first_token_ms: float | None = None, tokens_per_second: float | None = None,
                 description: str = "", knowledge_cutoff: str | None = None, training_data: str | None = None,
                 release_date: str | None = None, deprecated: bool = False, deprecation_date: str | None = None,
                 provider_metadata: dict[str, Any] | None = None) -> None: ...
