from typing import Any

from quarlo.errors.tool import ToolError, ToolExecutionError

class MCPError(ToolError):
    def __init__(self, message: str, *, details: dict[str, Any] | None = None, retryable: bool = True) -> None: ...

class MCPToolError(ToolExecutionError): ...

__all__ = ["MCPError", "MCPToolError"]
