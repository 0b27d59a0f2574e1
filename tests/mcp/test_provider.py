"""MCPToolProvider and MCPTool over a real session, and through the tool runtime."""

from __future__ import annotations

import asyncio

import pytest

from quarlo.core.types import ToolCall
from quarlo.tools import ToolCategory, ToolDescriptor, ToolProviderRegistry
from quarlo.tools.mcp import MCPError, MCPSession, MCPTool, MCPToolError, MCPToolProvider, StdioTransport

from .conftest import edge_command


async def test_refresh_prefix_describe_and_execute(edge) -> None:
    provider = MCPToolProvider(edge, name="edge", prefix="fs")
    assert await provider.has_tool("fs:echo") is False
    with pytest.raises(MCPError, match="unknown mcp tool: fs:echo"):
        await provider.describe("fs:echo")
    names = await provider.refresh()
    assert names[:3] == ["fs:echo", "fs:structured", "fs:fail"]
    assert await provider.has_tool("fs:echo") and not await provider.has_tool("echo")
    d = await provider.describe("fs:echo")
    assert (d.name, d.version, d.category, d.provider, d.description) == (
        "fs:echo", "1.0", ToolCategory.CUSTOM, "edge", "tool echo")
    d.input_schema["extra"] = 1
    assert "extra" not in provider._raw_by_exposed["fs:echo"]["inputSchema"]
    call = ToolCall(id="1", name="fs:echo", arguments={"message": "via provider"})
    assert await provider.execute(call, None) == "via provider"
    assert [t.name for t in await provider.list_tools()] == names
    assert await provider.health_check() is True
    assert provider.priority == 60 and provider.name == "edge"


async def test_listed_descriptors_give_the_collector_only_their_schemas(edge) -> None:
    # A listing of thousands: the collector walks each descriptor's input schema, never its capability,
    # texts or unread output schema; the input schema is still a top-level copy whose nested values
    # are the cached definition's.
    import gc

    provider = MCPToolProvider(edge, name="edge")
    await provider.refresh()
    listed = await provider.list_tools()
    assert listed
    for d in listed:
        cached = provider._raw_by_exposed[d.name].get("inputSchema") or {}
        assert not gc.is_tracked(d.capabilities)
        assert {id(r) for r in gc.get_referents(d)} <= {id(type(d)), id(d.input_schema)}
        assert d.input_schema == cached and d.input_schema is not cached
        assert all(d.input_schema[k] is v for k, v in cached.items())


def _fields(d) -> tuple:
    """Every field but the times of making."""
    return tuple(getattr(d, f) for f in type(d).__match_args__ if f not in ("created_at", "updated_at"))


async def test_listed_descriptors_are_what_the_class_makes_and_a_patched_class_is_called(edge) -> None:
    from unittest import mock

    provider = MCPToolProvider(edge, name="edge", prefix="fs")
    await provider.refresh()
    listed = await provider.list_tools()
    for d in listed:
        definition = provider._raw_by_exposed[d.name]
        made = ToolDescriptor(d.name, "1.0", ToolCategory.CUSTOM, "edge", definition.get("description") or "",
                              input_schema=dict(definition.get("inputSchema") or {}))
        assert _fields(d) == _fields(made)
        assert type(d.version) is str and d.category is ToolCategory.CUSTOM
        assert d.created_at.utcoffset() is not None and d.updated_at.utcoffset() is not None
    seen = []
    original = ToolDescriptor.__init__

    def init(self, *args, **kwargs):
        seen.append(args[0])
        original(self, *args, **kwargs)

    with mock.patch.object(ToolDescriptor, "__init__", init):
        again = await provider.list_tools()
        described = await provider.describe(listed[0].name)
    assert seen == [d.name for d in listed] + [listed[0].name]
    assert [_fields(d) for d in again] == [_fields(d) for d in listed] and _fields(described) == _fields(listed[0])


async def test_unprefixed_names_and_a_closed_session() -> None:
    session = MCPSession(StdioTransport(edge_command()))
    provider = MCPToolProvider(session, name="edge", prefix="")
    assert await provider.health_check() is False
    with pytest.raises(MCPError, match="session not initialized"):
        await provider.refresh()
    await session.initialize()
    assert "echo" in await provider.refresh()
    await session.close()
    assert await provider.has_tool("echo") is False
    assert "echo" in [t.name for t in await provider.list_tools()]
    assert await provider.health_check() is False


async def test_registry_finds_the_provider(edge) -> None:
    provider = MCPToolProvider(edge, name="edge")
    await provider.refresh()
    registry = ToolProviderRegistry()
    registry.register(provider)
    assert registry.get("edge") is provider
    with pytest.raises(MCPToolError):
        await provider.execute(ToolCall(id="2", name="fail", arguments={}), None)


async def test_mcp_tool_calls_under_the_server_name(edge) -> None:
    descriptor = ToolDescriptor("srv:structured", "1.0", ToolCategory.CUSTOM, "edge", "adds", input_schema={})
    tool = MCPTool(edge, descriptor, "structured")
    assert (tool.name, tool.description, tool.required) == ("srv:structured", "adds", False)
    assert tool.input_schema is descriptor.input_schema
    assert await tool.execute(a=1, b=2) == {"sum": 3}
    failing = MCPTool(edge, ToolDescriptor("srv:fail", "1.0", ToolCategory.CUSTOM, "edge", ""), "fail", required=True)
    assert failing.required is True
    with pytest.raises(MCPToolError, match="tool 'fail'"):
        await failing.execute()
    assert tool.output_schema == {"type": "object"} and tool.annotations == {} and tool.required_permissions == []
    results = await asyncio.gather(*(tool.execute(a=i, b=i) for i in range(10)))
    assert results == [{"sum": 2 * i} for i in range(10)]


class _Clocked:
    """Advances the package's clock a tenth of a millisecond each time the provider looks at it."""

    def __init__(self, clock, log, tag):
        self.clock, self.log, self.tag = clock, log, tag

    def look(self):
        self.clock.advance(0.0001)
        self.log.append(self.tag)


class _Definition(dict):
    """A listed tool whose "name" is read through __getitem__, and whose "inputSchema" reads as empty."""

    def __init__(self, clock, log, i):
        self.seen = _Clocked(clock, log, f"n{i}")
        super().__init__(name=f"t{i}", description=f"tool {i}", inputSchema=_EmptySchema(clock, log, f"d{i}"))

    def __getitem__(self, key):
        self.seen.look()
        return super().__getitem__(key)


class _EmptySchema(_Clocked):
    def __bool__(self):
        self.look()
        return False


class _ListingSession:
    closed = False

    def __init__(self, definitions):
        self.definitions = definitions

    async def tools_list(self):
        return list(self.definitions)


async def test_a_long_listing_is_indexed_and_described_between_passes_of_the_loop(clock) -> None:
    log = []
    definitions = [_Definition(clock, log, i) for i in range(3000)]
    provider = MCPToolProvider(_ListingSession(definitions), name="big")

    async def ticks():
        while True:
            log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.sleep(0)
    try:
        names = await provider.refresh()
        described = await provider.list_tools()
    finally:
        ticker.cancel()
    assert names == [f"t{i}" for i in range(3000)]
    assert [d.name for d in described] == names and all(d.input_schema == {} for d in described)
    assert [u for u in log if u != "tick"] == [f"n{i}" for i in range(3000)] + [f"d{i}" for i in range(3000)]
    stretches = [len(s.split()) for s in " ".join(log).split("tick")]
    assert max(stretches) <= 64  # the definitions looked at in one step
