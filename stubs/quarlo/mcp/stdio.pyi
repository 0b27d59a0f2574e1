"""The child-process transport of the older MCP client."""
import asyncio
from typing import Any, Mapping

from quarlo.mcp.protocol import MCPTransport

class StdioTransport(MCPTransport):
    """Runs an MCP server as a child process (no shell) and carries one JSON message per line over its standard input and output. With `env` the child sees exactly that mapping; without it, PATH, HOME, LANG and a few more of this process's variables. A send or receive that finds the server gone raises MCPError saying how it ended (its exit status) with the last lines of its standard error."""
    def __init__(self, command: str, args: list[str] | None = None, *, env: Mapping[str, str] | None = None,
                 cwd: str | None = None) -> None: ...
    @property
    def _command(self) -> str: ...
    @property
    def _args(self) -> list[str]: ...
    @property
    def _env(self) -> Mapping[str, str] | None: ...
    @property
    def _cwd(self) -> str | None: ...
    @property
    def _proc(self) -> asyncio.subprocess.Process | None: ...
    async def send(self, message: dict[str, Any]) -> None:
        """Writes the message as one ASCII line and waits for the pipe to drain."""
    async def receive(self) -> dict[str, Any]:
        """The next non-blank line's JSON value."""
    async def start(self) -> None:
        """Launches the child."""
    async def close(self) -> None:
        """Closes the child's input, terminates it (killed after 3 s) and waits for its exit."""

__all__ = ["StdioTransport"]
