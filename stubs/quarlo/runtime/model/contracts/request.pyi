"""The request record of the model runtime."""
from typing import Any

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.messages import ChatMessage
from quarlo.runtime.model.contracts.streaming import StreamOptions

class ModelRequest:
    """One request to the model runtime; only request_id is required."""
    request_id: str
    capability: ModelCapability | str
    model: str | None
    provider: str | None
    messages: list[ChatMessage] | None
    input: str | list[str] | None
    images: list[Any] | None
    audio: list[Any] | None
    prompt: str | None
    temperature: float | None
    max_tokens: int | None
    top_p: float | None
    top_k: int | None
    stop: list[str] | None
    frequency_penalty: float | None
    presence_penalty: float | None
    seed: int | None
    response_format: Any
    tools: list[Any] | None
    tool_choice: Any
    stream: bool
    stream_options: StreamOptions | None
    priority: int
    cost_budget: float | None
    latency_target_ms: float | None
    user_preference: str | None
    user_id: str | None
    session_id: str | None
    conversation_id: str | None
    metadata: dict[str, Any] | None
    def __init__(self, request_id: str, capability: ModelCapability | str = "", model: str | None = None,
                 provider: str | None = None, messages: list[ChatMessage] | None = None,
                 input: str | list[str] | None = None, images: list[Any] | None = None,
                 audio: list[Any] | None = None, prompt: str | None = None, temperature: float | None = None,
                 max_tokens: int | None = None, top_p: float | None = None, top_k: int | None = None,
                 stop: list[str] | None = None, frequency_penalty: float | None = None,
                 presence_penalty: float | None = None, seed: int | None = None, response_format: Any = None,
                 tools: list[Any] | None = None, tool_choice: Any = None, stream: bool = False,
                 stream_options: StreamOptions | None = None, priority: int = 100, cost_budget: float | None = None,
                 latency_target_ms: float | None = None, user_preference: str | None = None,
                 user_id: str | None = None, session_id: str | None = None, conversation_id: str | None = None,
                 metadata: dict[str, Any] | None = None) -> None: ...
