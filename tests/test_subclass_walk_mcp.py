"""The package calls a user's object through its own methods: the MCP rows of the walk.

The same walk as tests/test_subclass_walk.py (the package's main path over a user's object, over the
built-in class, a recording subclass and a duck-typed stand-in), for MCP over the edge server
(tests/mcp/servers/edge_server.mjs, on node): the MCP tool provider under the tool runtime, and the
MCP clients, sessions, transports and tools.
"""
import functools
import json
import pathlib
import shutil

import pytest

from subclass_walk import walks
from walk_rows import chat_model  # noqa: F401  (a fixture)
from walk_rows import Opened, drive_provider_tool, walk, check, chat_provider, TOOL, TOOL_ATTRIBUTES, TOOL_PROVIDER

from quarlo.interfaces.ai.mcp import MCPServer
from quarlo.mcp.protocol import MCPClient, MCPTransport
from quarlo.mcp.provider import MCPToolProvider as OlderMCPToolProvider
from quarlo.mcp.stdio import StdioTransport as MCPStdioTransport
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.tools.base import Tool
from quarlo.tools.mcp import MCPSession, MCPToolProvider, StdioTransport
from quarlo.tools.mcp.tool import MCPTool
from quarlo.tools.providers import ToolProvider


# ---- the MCP tool provider over the edge server, under the tool runtime --------------------------


EDGE_SERVER = pathlib.Path(__file__).resolve().parent / "mcp" / "servers" / "edge_server.mjs"


async def drive_mcp_tool_provider(provider):
    await provider.refresh()
    return await drive_provider_tool(provider, "fs:echo", [{"message": "hello"}, {"message": "again"}])


@walks(MCPToolProvider)
@pytest.mark.skipif(shutil.which("node") is None, reason="the MCP edge server runs on node")
async def test_mcp_tool_provider():
    session = MCPSession(StdioTransport([shutil.which("node"), str(EDGE_SERVER), "stdio"]), timeout=10.0)
    await session.initialize()
    try:
        check(await walk(lambda cls: cls(session, name="edge", prefix="fs"), MCPToolProvider,
                         TOOL_PROVIDER + ["refresh"], drive_mcp_tool_provider, base=ToolProvider,
                         attributes=("name", "priority")))
    finally:
        await session.close()


# ---- the MCP clients, sessions, transports and tools over the edge server ---------------------------

needs_node = pytest.mark.skipif(shutil.which("node") is None, reason="the MCP edge server runs on node")
EDGE_COMMAND = [shutil.which("node") or "node", str(EDGE_SERVER), "stdio"]


@pytest.fixture
async def opened():
    things = Opened()
    yield things
    await things.close()


async def drive_mcp_session(session):
    await session.initialize()
    provider = MCPToolProvider(session, name="edge", prefix="fs")
    seen = await drive_mcp_tool_provider(provider)
    return seen + [await session.ping(), session.server_protocol_version]


async def drive_mcp_tool(tool_obj, url):
    runtime = AgentRuntime(provider=chat_provider(url), tools=[tool_obj])
    seen = []
    for message in ("hello", "again"):
        result = await runtime.execute(AgentRequest("react", f"Echo it.\nAction: {tool_obj.name}\n"
                                                             f"Action Input: {json.dumps({'message': message})}",
                                                    conversation_id="r"))
        seen.append((str(result.status), result.output, [(c.name, c.success) for c in result.calls]))
    return seen


async def drive_older_mcp_provider(provider):
    return await drive_provider_tool(provider, "echo", [{"message": "hello"}, {"message": "again"}])


async def drive_mcp_client(client):
    await client.start()
    return await drive_older_mcp_provider(OlderMCPToolProvider(client))


async def drive_mcp_transport(transport):
    client = MCPClient(transport)
    try:
        return await drive_mcp_client(client)
    finally:
        await client.close()


MCP_SESSION = ["initialize", "tools_list", "tools_call", "ping", "close"]
MCP_TRANSPORT = ["start", "send", "receive", "close"]


@needs_node
@walks(MCPSession, MCPTool, MCPClient, OlderMCPToolProvider, MCPStdioTransport)
async def test_mcp_parts(opened, chat_model):
    check(await walk(opened.make(lambda cls: cls(StdioTransport(EDGE_COMMAND), timeout=10.0)), MCPSession, MCP_SESSION,
                     drive_mcp_session, attributes=("server_protocol_version", "closed")))
    session = MCPSession(StdioTransport(EDGE_COMMAND), timeout=10.0)
    opened.append(session)
    await session.initialize()
    listing = MCPToolProvider(session, name="edge")
    await listing.refresh()
    descriptor = next(d for d in await listing.list_tools() if d.name == "echo")
    check(await walk(lambda cls: cls(session, descriptor, "echo"), MCPTool, TOOL,
                     functools.partial(drive_mcp_tool, url=chat_model), base=Tool, attributes=TOOL_ATTRIBUTES))
    check(await walk(opened.make(lambda cls: cls(MCPStdioTransport(EDGE_COMMAND[0], EDGE_COMMAND[1:]))), MCPClient,
                     ["start", "close", "initialize", "list_tools", "call_tool"], drive_mcp_client, base=MCPServer))
    client = MCPClient(MCPStdioTransport(EDGE_COMMAND[0], EDGE_COMMAND[1:]))
    opened.append(client)
    await client.start()
    check(await walk(lambda cls: cls(client), OlderMCPToolProvider, TOOL_PROVIDER, drive_older_mcp_provider,
                     base=ToolProvider, attributes=("name", "priority")))
    check(await walk(lambda cls: cls(EDGE_COMMAND[0], EDGE_COMMAND[1:]), MCPStdioTransport, MCP_TRANSPORT,
                     drive_mcp_transport, base=MCPTransport))
