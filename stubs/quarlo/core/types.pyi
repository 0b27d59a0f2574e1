"""Shared value records: messages, tool calls and results, requests, responses and results."""
from typing import Any

__all__ = ["Message", "ToolCall", "ToolResult", "Request", "Response", "Result"]

class Message:
    """One turn of a conversation with an LLM."""
    role: str
    content: str
    metadata: dict[str, Any]
    def __init__(self, role: str, content: str, metadata: dict[str, Any] = ...) -> None: ...

class ToolCall:
    """One request to run a tool."""
    id: str
    name: str
    arguments: dict[str, Any]
    def __init__(self, id: str, name: str, arguments: dict[str, Any] = ...) -> None: ...

class ToolResult:
    """The outcome of one tool call."""
    call_id: str
    content: Any
    error: str | None
    def __init__(self, call_id: str, content: Any = None, error: str | None = None) -> None: ...

class Request:
    """The engine's envelope for one run through the request pipeline."""
    id: str
    data: Any
    metadata: dict[str, Any]
    def __init__(self, id: str, data: Any = None, metadata: dict[str, Any] = ...) -> None: ...

class Response:
    """The answer to a Request."""
    id: str
    data: Any
    metadata: dict[str, Any]
    def __init__(self, id: str, data: Any = None, metadata: dict[str, Any] = ...) -> None: ...

class Result:
    """A success with a value, or a failure with an error text."""
    success: bool
    value: Any | None
    error: str | None
    def __init__(self, success: bool, value: Any | None = None, error: str | None = None) -> None: ...
    @staticmethod
    def ok(value: Any | None = None) -> Result:
        """A success holding `value`."""
    @staticmethod
    def fail(error: str) -> Result:
        """A failure with the error text `error`."""
