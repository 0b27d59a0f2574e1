"""MCPSession: the client end of one Model Context Protocol connection (JSON-RPC 2.0)."""
import logging
from typing import Any, Mapping, Protocol

PROTOCOL_VERSION: str
MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP: int
MAX_TOOL_LIST_PAGES: int
logger: logging.Logger

class _Transport(Protocol):
    async def start(self) -> Any: ...
    async def send(self, message: dict[str, Any]) -> Any: ...
    async def receive(self) -> dict[str, Any]: ...
    async def close(self) -> Any: ...

class MCPSession:
    """The client end of one MCP connection over a transport (`start`, `send`, `receive`, `close`). Requests go one at a time, each under the session's `timeout` in seconds (inf: no limit; NaN, 0 and negative values are refused with ValueError)."""
    @property
    def server_protocol_version(self) -> str:
        """The protocol version the server answered in the handshake (absent before it)."""
    def __init__(self, transport: _Transport, timeout: float = 30.0) -> None: ...
    @property
    def closed(self) -> bool:
        """True from the first close() on."""
    @property
    def _transport(self) -> Any: ...
    @property
    def _timeout(self) -> float: ...
    @property
    def _next_id(self) -> int: ...
    @property
    def _initialized(self) -> bool: ...
    @property
    def _closed(self) -> bool: ...
    def _require_initialized(self) -> None: ...
    async def initialize(self) -> None:
        """Performs the MCP handshake (starts the transport; closes it again when the handshake fails). A second call after a successful one does nothing."""
    async def tools_list(self) -> list[dict[str, Any]]:
        """Every tool the server lists, page by page, each entry as the server sent it."""
    async def tools_call(self, name: str, arguments: Mapping[str, Any]) -> Any:
        """Calls one tool: its structured content when present, else the joined text of its text parts. Raises MCPToolError when the server marks the result as an error."""
    async def ping(self) -> bool:
        """Pings the server; true."""
    async def close(self) -> None:
        """Marks the session closed and closes the transport (once)."""
    async def _request(self, method: str, params: Mapping[str, Any] | None) -> Any: ...

def _client_version() -> str: ...
def _joined_text(result: Mapping[str, Any]) -> str: ...

__all__ = ["MCPSession", "PROTOCOL_VERSION", "MAX_TOOL_LIST_PAGES", "MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP"]
