"""`MCPServer`: the interface of an MCP server as a source of tools."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any

class MCPServer(ABC):
    """An MCP server as a source of tools: lists its tools (dicts with "name", and "description" and "inputSchema" when it has them) and calls one by name."""
    @abstractmethod
    async def list_tools(self) -> list[dict[str, Any]]:
        """The server's tools, one dict each."""
    @abstractmethod
    async def call_tool(self, name: str, arguments: dict[str, Any]) -> Any:
        """The server's result of calling `name`."""
