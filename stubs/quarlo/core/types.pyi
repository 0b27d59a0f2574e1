from typing import Any

__all__ = ["Message", "ToolCall", "ToolResult", "Request", "Response", "Result"]

class Message:
    role: str
    content: str
    metadata: dict[str, Any]
    def __init__(self, role: str, content: str, metadata: dict[str, Any] = ...) -> None: ...

class ToolCall:
    id: str
    name: str
    arguments: dict[str, Any]
    def __init__(self, id: str, name: str, arguments: dict[str, Any] = ...) -> None: ...

class ToolResult:
    call_id: str
    content: Any
    error: str | None
    def __init__(self, call_id: str, content: Any = None, error: str | None = None) -> None: ...

class Request:
    id: str
    data: Any
    metadata: dict[str, Any]
    def __init__(self, id: str, data: Any = None, metadata: dict[str, Any] = ...) -> None: ...

class Response:
    id: str
    data: Any
    metadata: dict[str, Any]
    def __init__(self, id: str, data: Any = None, metadata: dict[str, Any] = ...) -> None: ...

class Result:
    success: bool
    value: Any | None
    error: str | None
    def __init__(self, success: bool, value: Any | None = None, error: str | None = None) -> None: ...
    @staticmethod
    def ok(value: Any | None = None) -> Result: ...
    @staticmethod
    def fail(error: str) -> Result: ...
