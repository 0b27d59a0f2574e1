"""The older MCP client (protocol "2024-11-05"): MCPClient over a StdioTransport, and its tool provider."""
from quarlo.mcp.protocol import (DEFAULT_PROTOCOL_VERSION as DEFAULT_PROTOCOL_VERSION, MCPClient as MCPClient,
                                 MCPError as MCPError, MCPTransport as MCPTransport)
from quarlo.mcp.provider import MCPToolProvider as MCPToolProvider
from quarlo.mcp.stdio import StdioTransport as StdioTransport

__all__ = ["DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPToolProvider", "MCPTransport", "StdioTransport"]
