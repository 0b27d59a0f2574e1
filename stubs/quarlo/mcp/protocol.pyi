"""The older MCP client (protocol version "2024-11-05"): MCPClient, MCPTransport and MCPError."""
from abc import ABC, abstractmethod
from typing import Any, Mapping

from quarlo.interfaces.ai.mcp import MCPServer

DEFAULT_PROTOCOL_VERSION: str

class MCPError(RuntimeError):
    """A failure of the older MCP client: `code` (the JSON-RPC code or None), `message` and `data`."""
    code: int | None
    message: str
    data: Any
    def __init__(self, code: int | None, message: str, data: Any = None) -> None: ...

class MCPTransport(ABC):
    """The channel of the older MCP client: send and receive whole message objects."""
    @abstractmethod
    async def send(self, message: dict[str, Any]) -> None:
        """Delivers one message object to the server."""
    @abstractmethod
    async def receive(self) -> dict[str, Any]:
        """The next message object from the server."""
    async def start(self) -> None:
        """Makes the transport ready (by default nothing)."""
    async def close(self) -> None:
        """Releases what start acquired (by default nothing)."""

class MCPClient(MCPServer):
    """The older MCP client over an MCPTransport: start(), then list_tools() / call_tool() (the first performs the handshake), then close(). It sets no time-out of its own: bound a call with asyncio.wait_for(). A call cancelled that way ends its exchange (a later call is not held up, and the late answer is discarded), and close() then ends the server's process."""
    def __init__(self, transport: MCPTransport, *, client_name: str = "quarlo", client_version: str = "1.0.0",
                 protocol_version: str = ...) -> None: ...
    @property
    def server_info(self) -> dict[str, Any] | None:
        """The server's description from the last handshake, or None."""
    @property
    def _transport(self) -> MCPTransport: ...
    @property
    def _client_name(self) -> str: ...
    @property
    def _client_version(self) -> str: ...
    @property
    def _protocol_version(self) -> str: ...
    @property
    def _id(self) -> int: ...
    @property
    def _initialized(self) -> bool: ...
    async def start(self) -> None:
        """Starts the transport (no handshake)."""
    async def close(self) -> None:
        """Closes the transport; a call in flight fails as closed under it."""
    async def _request(self, method: str, params: Mapping[str, Any] | None = None) -> dict[str, Any]: ...
    async def _notify(self, method: str, params: Mapping[str, Any] | None = None) -> None: ...
    async def initialize(self) -> dict[str, Any]:
        """Performs the handshake; the server's initialize result."""
    async def _ensure_initialized(self) -> None: ...
    async def list_tools(self) -> list[dict[str, Any]]:
        """The server's tools (one tools/list request)."""
    async def call_tool(self, name: str, arguments: dict[str, Any]) -> dict[str, Any]:
        """The tools/call result object."""

__all__ = ["DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPTransport"]
