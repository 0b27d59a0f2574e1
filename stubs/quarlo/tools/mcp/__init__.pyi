"""The MCP bridge: MCPSession over a stdio or HTTP transport, MCPTool and MCPToolProvider."""
from quarlo.tools.mcp.errors import MCPError as MCPError, MCPToolError as MCPToolError
from quarlo.tools.mcp.provider import MCPToolProvider as MCPToolProvider
from quarlo.tools.mcp.session import MCPSession as MCPSession
from quarlo.tools.mcp.tool import MCPTool as MCPTool
from quarlo.tools.mcp.transport import HTTPTransport as HTTPTransport, StdioTransport as StdioTransport

__all__ = ["MCPError", "MCPToolError", "MCPSession", "MCPToolProvider", "MCPTool", "StdioTransport", "HTTPTransport"]
