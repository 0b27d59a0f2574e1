from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any

class MCPServer(ABC):
    @abstractmethod
    async def list_tools(self) -> list[dict[str, Any]]: ...
    @abstractmethod
    async def call_tool(self, name: str, arguments: dict[str, Any]) -> Any: ...
