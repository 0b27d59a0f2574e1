"""The errors of the MCP bridge: MCPError (with a per-error `retryable` flag) and MCPToolError."""
from typing import Any

from quarlo.errors.tool import ToolError, ToolExecutionError

class MCPError(ToolError):
    """A failure of the MCP session, its transports or the MCP tool provider. `retryable` tells the tool
    runtime whether repeating the operation makes sense (false when a timed-out request may have reached
    the server)."""
    def __init__(self, message: str, *, details: dict[str, Any] | None = None, retryable: bool = True) -> None: ...

class MCPToolError(ToolExecutionError):
    """An MCP server answered a tool call with a result marked as an error (`tool`, `reason`)."""

__all__ = ["MCPError", "MCPToolError"]
