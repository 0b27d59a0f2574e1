"""MCPToolProvider's cache of a server's tools: what the provider hands out equals what the server sent, each
descriptor owns its schema (a caller's change stays in it), and the cache of a long listing is no set of
containers for the cyclic collector to walk."""

from __future__ import annotations

import asyncio
import copy
import gc
import json
import pickle

import pytest

from quarlo.core.types import ToolCall
from quarlo.tools import ToolDescriptor, ToolProviderRegistry, ToolRuntime
from quarlo.tools.mcp import MCPError, MCPSession, MCPToolProvider, StdioTransport

from .conftest import python_server

# What the server lists, as JSON text: nested schemas with lists, numbers past 64 bits, a lone
# surrogate's escape, members the provider does not read, empty and missing members, a repeated name.
LISTING = r"""[
 {"name": "read", "description": "Reads a file", "inputSchema": {"type": "object",
   "properties": {"path": {"type": "string", "enum": ["a", "b"]}, "count": {"type": "integer",
   "minimum": -9223372036854775809, "maximum": 18446744073709551616, "default": 1.5}},
   "required": ["path"], "additionalProperties": false}, "annotations": {"title": "R\u00e9ad", "readOnlyHint": true}},
 {"name": "bare"},
 {"name": "nulls", "description": null, "inputSchema": null},
 {"name": "empty", "description": "", "inputSchema": {}},
 {"name": "deep", "description": "\ud800 lone", "inputSchema": {"a": [[{"b": [1, {"c": null}]}], []], "d": {}}},
 {"name": "read", "description": "Reads again", "inputSchema": {"type": "object", "properties": {"p": {"type": "string"}},
   "required": ["p"]}}
]"""

SERVER = "\n".join([
    "import json, sys",
    "tools = json.loads(%r)" % LISTING,
    "for line in sys.stdin:",
    "    msg = json.loads(line)",
    "    if msg.get('id') is None:",
    "        continue",
    "    result = {'tools': tools} if msg['method'] == 'tools/list' else {'protocolVersion': '2025-06-18'}",
    "    if msg['method'] == 'tools/call':",
    "        result = {'content': [{'type': 'text', 'text': msg['params']['name']}]}",
    "    sys.stdout.write(json.dumps({'jsonrpc': '2.0', 'id': msg['id'], 'result': result}) + '\\n')",
    "    sys.stdout.flush()",
])


def sent() -> dict:
    """The listing as the server sent it, by name (a repeated name keeps its first place, holding the later tool)."""
    by_name: dict = {}
    for tool in json.loads(LISTING):
        by_name[tool["name"]] = tool
    return by_name


def expected_schema(tool: dict) -> dict:
    return tool.get("inputSchema") or {}


@pytest.fixture
async def provider():
    session = MCPSession(StdioTransport(python_server(SERVER)), timeout=10.0)
    await session.initialize()
    yield MCPToolProvider(session, name="srv", prefix="fs")
    await session.close()


def types_of(value):
    """The value's shape with the type of every part, so that 1 == 1.0 == True is told apart."""
    if isinstance(value, dict):
        return (type(value), [(k, types_of(v)) for k, v in value.items()])
    if isinstance(value, list):
        return (type(value), [types_of(v) for v in value])
    return (type(value), value)


async def test_descriptors_and_definitions_are_what_the_server_sent(provider) -> None:
    tools = sent()
    assert await provider.refresh() == ["fs:" + n for n in tools]
    raw = provider._raw_by_exposed
    assert list(raw) == ["fs:" + n for n in tools]
    for name, tool in tools.items():
        assert types_of(raw["fs:" + name]) == types_of(tool)
    listed = await provider.list_tools()
    assert [d.name for d in listed] == ["fs:" + n for n in tools]
    for d, tool in zip(listed, tools.values()):
        described = await provider.describe(d.name)
        assert type(d) is ToolDescriptor and (d.description, d.provider) == (tool.get("description") or "", "srv")
        for got in (d, described, copy.copy(d), copy.deepcopy(d), pickle.loads(pickle.dumps(d))):
            assert types_of(got.input_schema) == types_of(expected_schema(tool))
        assert repr(d.input_schema) == repr(expected_schema(tool))
        assert d.input_schema == described.input_schema and d.input_schema is not described.input_schema
    assert await provider.execute(ToolCall(id="1", name="fs:read", arguments={}), None) == "read"
    runtime = ToolRuntime(registry := ToolProviderRegistry())
    registry.register(provider)
    assert [types_of(d.input_schema) for d in await runtime.list_tools()] == [
        types_of(expected_schema(t)) for t in tools.values()]


MUTATIONS = {
    "nested value": lambda s: s["properties"]["p"].__setitem__("type", "number"),
    "nested list": lambda s: s["required"].append("q"),
    "nested dict emptied": lambda s: s["properties"].clear(),
    "top level": lambda s: s.__setitem__("type", "array"),
}


@pytest.mark.parametrize("change", MUTATIONS.values(), ids=MUTATIONS.keys())
async def test_a_change_to_one_descriptors_schema_stays_in_it(provider, change) -> None:
    await provider.refresh()
    original = sent()["read"]["inputSchema"]
    first = await provider.describe("fs:read")
    copied = copy.copy(first)  # made before the first read: a schema of its own
    change(first.input_schema)
    assert first.input_schema != original
    for later in (await provider.describe("fs:read"), (await provider.list_tools())[0], copied):
        assert later.input_schema == original
    assert provider._raw_by_exposed["fs:read"]["inputSchema"] == original
    # Nor does a change to the definitions read back reach the cache.
    change(provider._raw_by_exposed["fs:read"]["inputSchema"])
    assert (await provider.describe("fs:read")).input_schema == original


class Listing:
    """A session of the caller's own: it lists the definitions it is given, as they are."""

    closed = False

    def __init__(self, tools):
        self.tools = tools

    async def tools_list(self):
        return self.tools

    async def tools_call(self, name, arguments):
        return name


class Opaque:
    def __eq__(self, other):
        return isinstance(other, Opaque)


async def test_definitions_that_do_not_pack_are_kept_and_their_schemas_owned_too() -> None:
    # A tuple, an object and a dict subclass are no plain values: those definitions are kept as given.
    class Schema(dict):
        pass

    odd = Opaque()
    tools = [{"name": "t", "inputSchema": {"properties": {"p": {"type": "string"}}, "x": (1, [2]), "o": odd}},
             {"name": "s", "inputSchema": Schema(properties={"q": {"type": "string"}})},
             {"name": 7, "description": "a number for a name"}]
    provider = MCPToolProvider(Listing(tools), name="own")
    assert await provider.refresh() == ["t", "s", 7]
    assert provider._raw_by_exposed["t"] is tools[0]
    d = await provider.describe("t")
    assert d.input_schema == tools[0]["inputSchema"] and d.input_schema["o"] is odd
    d.input_schema["properties"]["p"]["type"] = "number"
    s = await provider.describe("s")
    s.input_schema["properties"]["q"]["type"] = "number"
    assert tools[0]["inputSchema"]["properties"]["p"] == {"type": "string"}
    assert tools[1]["inputSchema"]["properties"]["q"] == {"type": "string"}
    assert (await provider.describe(7)).description == "a number for a name"
    assert await provider.execute(ToolCall(id="1", name=7, arguments={}), None) == 7


async def test_a_definition_without_a_name_fails_the_refresh_and_keeps_the_cache() -> None:
    session = Listing([{"name": "a", "inputSchema": {"type": "object"}}])
    provider = MCPToolProvider(session, name="own")
    await provider.refresh()
    session.tools = [{"name": "b"}, {"description": "no name"}]
    with pytest.raises(KeyError):
        await provider.refresh()
    assert [d.name for d in await provider.list_tools()] == ["a"]
    with pytest.raises(MCPError, match="unknown mcp tool: b"):
        await provider.describe("b")


def tracked() -> int:
    gc.collect()
    return len(gc.get_objects())


async def test_a_cached_listing_leaves_nothing_for_the_collector_to_walk() -> None:
    n = 3000
    session = Listing(None)
    provider = MCPToolProvider(session, name="own", prefix="p")
    before = tracked()
    session.tools = [{"name": f"tool_{i}", "description": f"Does {i}", "inputSchema": {
        "type": "object", "properties": {"path": {"type": "string"}, "count": {"type": "integer"}},
        "required": ["path"]}} for i in range(n)]
    await provider.refresh()
    session.tools = None
    for _ in range(200):  # the listing the refresh packed is let go a slice a pass
        await asyncio.sleep(0)
    listed = await provider.list_tools()
    assert len(listed) == n and listed[5].input_schema["required"] == ["path"]
    del listed
    # The listing came as 6 containers a tool; the cache keeps none of them.
    assert tracked() - before < n // 10
