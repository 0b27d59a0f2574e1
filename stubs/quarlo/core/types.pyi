from typing import Any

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
