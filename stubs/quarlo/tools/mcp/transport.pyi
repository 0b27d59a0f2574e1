"""The transports of MCPSession: StdioTransport (a child process) and HTTPTransport (streamable HTTP)."""
import asyncio
import logging
import os
from typing import Any, Callable, Mapping, Sequence

MAX_MESSAGE_BYTES: int
_CLOSE_GRACE_SECONDS: float
logger: logging.Logger

class StdioTransport:
    """Runs an MCP server as a child process and exchanges one JSON message per line over its standard input and output; its standard error goes to the debug log. The child sees only PATH, HOME, LANG and a few more of this process's variables, plus `env`. A send or receive that finds the server gone says how it ended (its exit status) and gives the last lines of its standard error."""
    def __init__(self, command: Sequence[str], env: Mapping[str, str] | None = None,
                 cwd: str | os.PathLike[str] | None = None, *, max_message_bytes: int | None = None) -> None: ...
    @property
    def _command(self) -> list[str]: ...
    @property
    def _env(self) -> dict[str, str] | None: ...
    @property
    def _cwd(self) -> str | os.PathLike[str] | None: ...
    @property
    def _max_message_bytes(self) -> int: ...
    @property
    def _proc(self) -> asyncio.subprocess.Process | None: ...
    @property
    def _stderr_task(self) -> asyncio.Future[Any] | None: ...
    def _require_proc(self) -> asyncio.subprocess.Process: ...
    async def start(self) -> None:
        """Starts the server unless one is running."""
    async def send(self, message: Mapping[str, Any]) -> None:
        """Writes the message as one ASCII line and waits for the pipe to take it."""
    async def receive(self) -> dict[str, Any]:
        """Reads one line and returns its JSON object."""
    async def close(self) -> None:
        """Stops the standard-error reader and the server (SIGTERM, SIGKILL after 3 s)."""

class HTTPTransport:
    """Reaches an MCP server over streamable HTTP: each message is one POST, answered with JSON or server-sent events; the server's Mcp-Session-Id is kept and ended with a DELETE on close. `timeout` (seconds) bounds connecting and each wait for data; None and inf set no limit; 0 or less and NaN are refused (ValueError)."""
    client_factory: Callable[[], Any] | None
    def __init__(self, url: str, headers: Mapping[str, str] | None = None, *, timeout: float | None = 30.0) -> None: ...
    @property
    def _url(self) -> str: ...
    @property
    def _headers(self) -> dict[str, str]: ...
    @property
    def _timeout(self) -> float | None: ...
    @property
    def _session_id(self) -> str | None: ...
    def _request_headers(self) -> dict[str, str]: ...
    async def start(self) -> None:
        """Creates the HTTP client unless one exists."""
    async def send(self, message: Mapping[str, Any]) -> None:
        """POSTs the message and queues every message of the answer."""
    async def receive(self) -> Any:
        """The next queued message (waits until there is one)."""
    async def close(self) -> None:
        """Ends the server session (DELETE, at most 3 s) when one is known and drops the client."""

__all__ = ["StdioTransport", "HTTPTransport", "MAX_MESSAGE_BYTES"]
