"""MCPToolProvider: the tools of one MCP session offered to the tool runtime."""
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.tools.contracts import ToolDescriptor
from quarlo.tools.mcp.session import MCPSession
from quarlo.tools.providers import ToolProvider

class MCPToolProvider(ToolProvider):
    """The tools of one MCP server, reached through an initialized MCPSession, as a ToolProvider. Await refresh() to fill (and later renew) the cache; tools are exposed as `prefix:name` when a prefix is given."""
    def __init__(self, session: MCPSession, *, name: str, prefix: str | None = None, priority: int = 60) -> None: ...
    @property
    def name(self) -> str:
        """The provider's name."""
    @property
    def priority(self) -> int:
        """The provider's priority (lower is asked first)."""
    @property
    def session(self) -> MCPSession:
        """The session every request goes through."""
    @property
    def _name(self) -> str: ...
    @property
    def _prefix(self) -> str | None: ...
    @property
    def _priority(self) -> int: ...
    @property
    def _raw_by_exposed(self) -> dict[str, dict[str, Any]]: ...
    def _exposed(self, raw_name: str) -> str: ...
    async def refresh(self) -> list[str]:
        """Lists the server's tools and replaces the cache; the exposed names in the server's order."""
    async def has_tool(self, name: str) -> bool:
        """Whether the tool is cached (false once the session is closed)."""
    async def describe(self, name: str) -> ToolDescriptor:
        """The cached tool's ToolDescriptor; MCPError for an unknown name."""
    async def list_tools(self) -> list[ToolDescriptor]:
        """The descriptors of every cached tool, in the server's order."""
    async def execute(self, tool_call: ToolCall, context: Any) -> Any:
        """Calls the tool on the server under its own name."""
    async def health_check(self) -> bool:
        """Pings the server: true when it answers, false on any ordinary error."""

__all__ = ["MCPToolProvider"]
