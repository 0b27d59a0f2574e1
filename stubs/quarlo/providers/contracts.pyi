"""Neutral result records of a chat call: ProviderResponse, ProviderToolCall and ProviderUsage."""
from typing import Any

class ProviderToolCall:
    """A tool call the model asked for: id, name, decoded arguments and adapter extras."""
    id: str
    name: str
    arguments: dict[str, Any]
    extras: dict[str, Any] | None
    def __init__(self, id: str, name: str, arguments: dict[str, Any], extras: dict[str, Any] | None = None) -> None: ...

class ProviderUsage:
    """Token counts of one call, as the vendor reported them."""
    input_tokens: int
    output_tokens: int
    total_tokens: int
    def __init__(self, input_tokens: int = 0, output_tokens: int = 0, total_tokens: int = 0) -> None: ...

class ProviderResponse:
    """The result of one chat call: text, tool calls, usage, finish reason and the raw body."""
    text: str | None
    tool_calls: list[ProviderToolCall] | None
    usage: ProviderUsage
    finish_reason: str
    raw: dict[str, Any] | None
    def __init__(self, text: str | None, tool_calls: list[ProviderToolCall] | None, usage: ProviderUsage,
                 finish_reason: str = "stop", raw: dict[str, Any] | None = None) -> None: ...
