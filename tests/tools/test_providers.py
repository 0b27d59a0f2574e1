import pytest

from quarlo.core.types import ToolCall
from quarlo.errors.tool import ToolNotFoundError
from quarlo.tools import Tool, ToolCategory, ToolDescriptor, ToolProvider, ToolProviderRegistry, ToolRegistry
from quarlo.tools.providers import RegistryProvider


def make_tool(tool_name, *, required=False, perms=None, fail_init=False, perms_raise=False):
    class T(Tool):
        def __init__(self):
            if fail_init:
                raise RuntimeError("boom")

        @property
        def name(self):
            return tool_name

        @property
        def description(self):
            return tool_name + " tool"

        @property
        def input_schema(self):
            return {"type": "object", "properties": {"a": {"type": "integer"}}}

        @property
        def required(self):
            return required

        @property
        def required_permissions(self):
            if perms_raise:
                raise RuntimeError("no")
            return perms if perms is not None else []

        async def execute(self, **kwargs):
            return {"args": kwargs}
    return T


class Named(ToolProvider):
    def __init__(self, name, priority):
        self._n, self._p = name, priority

    @property
    def name(self):
        return self._n

    @property
    def priority(self):
        return self._p

    async def has_tool(self, name):
        return False

    async def describe(self, name):
        return None

    async def list_tools(self):
        return []

    async def execute(self, tool_call, context):
        return None

    async def health_check(self):
        return True


def test_provider_is_abstract():
    with pytest.raises(TypeError):
        ToolProvider()


def test_provider_registry_order_and_unregister():
    reg = ToolProviderRegistry()
    a, b, c = Named("A", 60), Named("B", 50), Named("C", 50)
    for p in (a, b, c):
        reg.register(p)
    assert [p.name for p in reg.list_by_priority()] == ["B", "C", "A"]
    assert reg.list_providers() == ["A", "B", "C"]
    a2 = Named("A", 60)
    reg.register(a2)
    assert reg.list_providers() == ["A", "B", "C"] and reg.get("A") is a2
    assert reg.unregister("A", expect=Named("A", 60)) is False and reg.get("A") is a2
    assert reg.unregister("A", expect=a2) is True
    reg.register(a)
    assert reg.list_providers() == ["B", "C", "A"]
    assert reg.unregister("missing") is False and reg.get("missing") is None
    assert reg.unregister("B") is True


async def test_registry_provider_basics():
    registry = ToolRegistry()
    registry.register("a", make_tool("a"))
    registry.register("b", make_tool("b"))
    registry.register("c", make_tool("c"))
    registry.disable("b")
    p = RegistryProvider(registry)
    assert p.name == "registry" and p.priority == 50 and await p.health_check() is True
    assert await p.has_tool("a") and not await p.has_tool("b") and not await p.has_tool("zzz")
    assert [d.name for d in await p.list_tools()] == ["a", "c"]
    d = await p.describe("b")
    assert (d.name, d.version, d.category, d.provider, d.description) == ("b", "1.0", ToolCategory.CUSTOM, "registry", "b tool")
    assert d.input_schema == {"type": "object", "properties": {"a": {"type": "integer"}}}
    out = await p.execute(ToolCall("1", "a", {"a": 1, "b": 2}), context=object())
    assert out == {"args": {"a": 1, "b": 2}}
    assert await p.execute(ToolCall("1", "a"), None) == {"args": {}}
    with pytest.raises(ToolNotFoundError):
        await p.execute(ToolCall("1", "zzz"), None)
    two = ToolProviderRegistry()
    two.register(RegistryProvider(ToolRegistry()))
    two.register(p)
    assert two.list_providers() == ["registry"] and two.get("registry") is p


async def test_describe_built_from_class():
    registry = ToolRegistry()
    registry.register("alias", make_tool("real", required=True, perms="net"))
    d = await RegistryProvider(registry).describe("alias")
    assert d.name == "real" and d.required is True and d.required_permissions == ["net"]


async def test_describe_merges_class_declarations():
    registry = ToolRegistry()
    registry.register("t", make_tool("t", perms=["tool:execute", "net", "db", "db"]))
    own = ToolDescriptor("t", "1", ToolCategory.NETWORK, "elsewhere", "d", required_permissions=["net", "fs"])
    registry.register_descriptor(own)
    d = await RegistryProvider(registry).describe("t")
    assert d.provider == "registry" and own.provider == "elsewhere"
    assert d.required_permissions == ["net", "fs", "tool:execute", "db", "db"]
    assert d is not own and own.required_permissions == ["net", "fs"]


async def test_describe_returns_registry_object_when_unchanged():
    registry = ToolRegistry()
    registry.register("t", make_tool("t", perms=["net"]))
    own = ToolDescriptor("t", "1", ToolCategory.NETWORK, "registry", "d", required_permissions=["net"])
    registry.register_descriptor(own)
    assert await RegistryProvider(registry).describe("t") is own


@pytest.mark.parametrize("desc_required,class_required,expected", [(False, True, True), (True, False, True), (False, False, False)])
async def test_required_flag_only_rises(desc_required, class_required, expected):
    registry = ToolRegistry()
    registry.register("t", make_tool("t", required=class_required))
    registry.register_descriptor(ToolDescriptor("t", "1", ToolCategory.CUSTOM, "registry", "d", required=desc_required))
    assert (await RegistryProvider(registry).describe("t")).required is expected


async def test_failing_classes():
    registry = ToolRegistry()
    registry.register("t", make_tool("t", fail_init=True))
    p = RegistryProvider(registry)
    with pytest.raises(RuntimeError):
        await p.describe("t")
    with pytest.raises(RuntimeError):
        await p.execute(ToolCall("1", "t"), None)
    own = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "x", "d")
    registry.register_descriptor(own)
    d = await p.describe("t")
    assert d.provider == "registry" and d.required_permissions == []

    registry.register("u", make_tool("u", required=True, perms_raise=True))
    registry.register_descriptor(ToolDescriptor("u", "1", ToolCategory.CUSTOM, "registry", "d", required_permissions=["a"]))
    d = await p.describe("u")
    assert d.required is True and d.required_permissions == ["a"]


async def test_registry_without_optional_operations():
    class Minimal:
        is_enabled = True  # a plain value, not an operation

        def __init__(self):
            self.items = {"x": make_tool("x")}

        def has(self, name):
            return name in self.items

        def get(self, name):
            return self.items[name]

        def list(self):
            return list(self.items)

    p = RegistryProvider(Minimal())
    assert await p.has_tool("x")
    assert [d.name for d in await p.list_tools()] == ["x"]
