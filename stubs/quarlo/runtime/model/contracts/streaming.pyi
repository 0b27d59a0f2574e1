"""Pieces of a streamed model answer and streaming preferences."""
from typing import Any

from quarlo.runtime.model.contracts.cost import CostInfo
from quarlo.runtime.model.contracts.finish_reason import FinishReason
from quarlo.runtime.model.contracts.messages import MessageRole, ToolCallDelta
from quarlo.runtime.model.contracts.usage import TokenUsage

class StreamOptions:
    """Streaming preferences of a request."""
    include_usage: bool
    include_metadata: bool
    chunk_interval_ms: float | None
    max_buffer_size: int
    def __init__(self, include_usage: bool = True, include_metadata: bool = False,
                 chunk_interval_ms: float | None = None, max_buffer_size: int = 1000) -> None: ...

class ModelStreamChunk:
    """One piece of a streamed answer."""
    request_id: str
    chunk_index: int
    delta: str
    role: MessageRole | None
    tool_call_deltas: list[ToolCallDelta] | None
    model: str | None
    provider: str | None
    usage: TokenUsage | None
    cost: CostInfo | None
    finish_reason: FinishReason | None
    is_final: bool
    metadata: dict[str, Any] | None
    def __init__(self, request_id: str, chunk_index: int, delta: str, role: MessageRole | None = None,
                 tool_call_deltas: list[ToolCallDelta] | None = None, model: str | None = None,
                 provider: str | None = None, usage: TokenUsage | None = None, cost: CostInfo | None = None,
                 finish_reason: FinishReason | None = None, is_final: bool = False,
                 metadata: dict[str, Any] | None = None) -> None: ...
