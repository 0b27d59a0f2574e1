"""MCPTool: one MCP server tool presented as a framework Tool."""
from typing import Any

from quarlo.tools.base import Tool
from quarlo.tools.contracts import ToolDescriptor
from quarlo.tools.mcp.session import MCPSession

class MCPTool(Tool):
    """One MCP server tool as a framework Tool: `name`, `description` and `input_schema` come from the descriptor; `execute` calls the session's tools_call under the server's own name (`call_name`)."""
    def __init__(self, session: MCPSession, descriptor: ToolDescriptor, call_name: str, *,
                 required: bool = False) -> None: ...
    @property
    def name(self) -> str:
        """The descriptor's name (the published name)."""
    @property
    def description(self) -> str:
        """The descriptor's description."""
    @property
    def input_schema(self) -> dict[str, Any]:
        """The descriptor's input schema mapping itself."""
    @property
    def required(self) -> bool:
        """Whether agent runs must call the tool."""
    @property
    def _session(self) -> MCPSession: ...
    @property
    def _descriptor(self) -> ToolDescriptor: ...
    @property
    def _call_name(self) -> str: ...
    async def execute(self, **kwargs: Any) -> Any:
        """Calls the server tool with the named arguments; the session's result."""

__all__ = ["MCPTool"]
