"""The answer record of the model runtime."""
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.cost import CostInfo
from quarlo.runtime.model.contracts.finish_reason import FinishReason
from quarlo.runtime.model.contracts.usage import TokenUsage

class ModelResponse:
    """One answer of the model runtime."""
    request_id: str
    response_id: str
    content: str | None
    tool_calls: list[ToolCall] | None
    model: str
    provider: str
    capability: ModelCapability | str
    finish_reason: FinishReason
    usage: TokenUsage
    cost: CostInfo
    latency_ms: float
    first_token_ms: float | None
    model_version: str | None
    is_streaming: bool
    safety_ratings: list[Any] | None
    content_filtered: bool
    metadata: dict[str, Any] | None
    def __init__(self, request_id: str, response_id: str = "", content: str | None = None,
                 tool_calls: list[ToolCall] | None = None, model: str = "", provider: str = "",
                 capability: ModelCapability | str = "", finish_reason: FinishReason = ...,
                 usage: TokenUsage = ..., cost: CostInfo = ..., latency_ms: float = 0.0,
                 first_token_ms: float | None = None, model_version: str | None = None, is_streaming: bool = False,
                 safety_ratings: list[Any] | None = None, content_filtered: bool = False,
                 metadata: dict[str, Any] | None = None) -> None: ...
    @property
    def text(self) -> str:
        """The answer text: `content` when it is not empty, otherwise the empty text."""
