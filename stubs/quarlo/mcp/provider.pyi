"""The older MCPToolProvider: the tools of one MCPServer offered to the tool runtime."""
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.interfaces.ai.mcp import MCPServer
from quarlo.tools.contracts import ToolDescriptor
from quarlo.tools.providers import ToolProvider

class MCPToolProvider(ToolProvider):
    """The tools of one MCPServer as a ToolProvider, under the server's own names. The listing is fetched on first need and kept for the provider's lifetime."""
    def __init__(self, client: MCPServer, *, name: str = "mcp", priority: int = 60) -> None: ...
    @property
    def name(self) -> str:
        """The provider's name."""
    @property
    def priority(self) -> int:
        """The provider's priority (lower is asked first)."""
    @property
    def _client(self) -> MCPServer: ...
    @property
    def _name(self) -> str: ...
    @property
    def _priority(self) -> int: ...
    @property
    def _cache(self) -> dict[str, dict[str, Any]] | None: ...
    async def _tools(self) -> dict[str, dict[str, Any]]: ...
    async def has_tool(self, name: str) -> bool:
        """Whether the server listed the tool."""
    async def describe(self, name: str) -> ToolDescriptor:
        """The tool's ToolDescriptor; KeyError for a tool the server did not list."""
    async def list_tools(self) -> list[ToolDescriptor]:
        """The descriptors of every listed tool."""
    async def execute(self, tool_call: ToolCall, context: Any) -> Any:
        """Calls the tool on the server; its text, or the whole result."""
    async def health_check(self) -> bool:
        """True once the server's tools are listed; false when listing fails."""
    @staticmethod
    def _extract_content(result: Any) -> Any: ...

__all__ = ["MCPToolProvider"]
