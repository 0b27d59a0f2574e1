import pytest

from quarlo.core.registry import RegistryError
from quarlo.errors.tool import ToolError, ToolNotFoundError
from quarlo.tools import Tool, ToolCategory, ToolDescriptor, ToolRegistry


class Echo(Tool):
    @property
    def name(self):
        return "echo"

    @property
    def description(self):
        return "Echo"

    async def execute(self, **kwargs):
        return kwargs


def desc(name, description="d", tags=(), category=ToolCategory.CUSTOM, provider="p", **kw):
    return ToolDescriptor(name, "1.0", category, provider, description, tags=list(tags), **kw)


def test_empty_registry():
    r = ToolRegistry()
    assert not r.has("x") and "x" not in r and r.is_enabled("x") and r.get_descriptor("x") is None
    assert r.list() == [] and r.list_tools() == [] and r.search("x") == []
    with pytest.raises(ToolNotFoundError) as e:
        r.get("x")
    assert str(e.value) == "Tool 'x' not found" and e.value.code == "TOOL_NOT_FOUND"
    assert not isinstance(e.value, RegistryError)


async def test_descriptor_only_tool():
    r = ToolRegistry()
    d = desc("meta", "Meta tool", required=True)
    r.register_descriptor(d)
    assert r.has("meta") and "meta" in r and r.list() == ["meta"]
    cls = r.get("meta")
    assert cls.__name__ == "_DescriptorOnlyTool" and issubclass(cls, Tool)
    inst = cls()
    assert (inst.name, inst.description, inst.required, inst.input_schema) == ("meta", "Meta tool", True, {})
    assert inst.required_permissions == []
    with pytest.raises(ToolError) as e:
        await inst.execute(a=1)
    assert str(e.value) == "tool 'meta' was registered as metadata only and has no executable implementation"
    assert e.value.code == "UNKNOWN_ERROR" and e.value.details == {} and type(e.value) is ToolError


def test_class_and_descriptor_interplay():
    r = ToolRegistry()
    r.register("echo", Echo)
    r.register_descriptor(desc("echo"))
    assert r.get("echo") is Echo and r.get_descriptor("echo").name == "echo"

    r2 = ToolRegistry()
    r2.register_descriptor(desc("a"))
    r2.register_descriptor(desc("b"))
    r2.register("a", Echo)
    assert r2.get("a") is Echo and r2.list() == ["a", "b"]

    r3 = ToolRegistry()
    first, second = desc("n", "first"), desc("n", "second")
    r3.register_descriptor(first)
    r3.register_descriptor(desc("m"))
    r3.register_descriptor(second)
    assert r3.get_descriptor("n") is second
    assert [d.name for d in r3.list_tools()] == ["n", "m"]
    assert r3.get("n")().description == "first"


def test_listings_and_disable():
    r = ToolRegistry()
    r.register("plain", Echo)
    assert r.list_tools() == [] and r.search("plain") == [] and r.get_descriptor("plain") is None
    r.disable("later")
    assert not r.is_enabled("later")
    r.register_descriptor(desc("later", category=ToolCategory.NETWORK, provider="x"))
    r.register_descriptor(desc("b", provider="x"))
    r.register_descriptor(desc("c", provider="y"))
    assert [d.name for d in r.list_tools()] == ["b", "c"]
    assert [d.name for d in r.list_tools(enabled=False)] == ["later", "b", "c"]
    assert [d.name for d in r.list_by_provider("x")] == ["later", "b"]
    assert [d.name for d in r.list_by_category(ToolCategory.NETWORK)] == ["later"]
    assert r.list_by_category(ToolCategory.SHELL) == []
    assert r.has("later") and r.get("later") and r.search("later")
    r.enable("later")
    r.enable("never-disabled")
    assert [d.name for d in r.list_tools()] == ["later", "b", "c"]
    listed = r.list_tools()
    listed.clear()
    assert len(r.list_tools()) == 3


def test_unregister_keeps_descriptor():
    r = ToolRegistry()
    r.register_descriptor(desc("gone"))
    old = r.get("gone")
    r.unregister("gone")
    r.unregister("never")
    assert not r.has("gone") and r.list() == []
    with pytest.raises(ToolNotFoundError):
        r.get("gone")
    assert r.get_descriptor("gone") is not None and len(r.list_tools()) == 1 and r.search("gone")
    r.register_descriptor(r.get_descriptor("gone"))
    assert r.get("gone") is not old


def test_search():
    r = ToolRegistry()
    r.register_descriptor(desc("weather", "Forecasts", tags=["climate"]))
    r.register_descriptor(desc("calculator", "Math"))
    r.register_descriptor(desc("Straße", "Ünïcode"))
    assert [d.name for d in r.search("CLIMATE")] == ["weather"]
    assert [d.name for d in r.search("math forecasts")] == ["weather", "calculator"]
    assert [d.name for d in r.search("calc")] == ["calculator"]
    assert [d.name for d in r.search("ÜNÏ")] == ["Straße"]
    assert r.search("") == [] and r.search(" \t\u3000") == []


def test_an_instance_is_refused_with_a_hint():
    registry = ToolRegistry()
    with pytest.raises(TypeError, match=r"not an instance of Echo.*type\(tool\)"):
        registry.register("echo", Echo())
    assert not registry.has("echo")
    registry.register("echo", Echo)
    assert registry.get("echo") is Echo


@pytest.mark.parametrize("lookup", [
    lambda reg: reg.has([]),
    lambda reg: [] in reg,
    lambda reg: reg.get([]),
    lambda reg: reg.register([], Tool),
])
def test_an_unhashable_name_raises_type_error(lookup):
    reg = ToolRegistry()
    with pytest.raises(TypeError, match="unhashable"):
        lookup(reg)
    assert reg.list() == []


def test_a_python_subclass_keeps_both_states_and_its_own_attributes():
    class Audited(ToolRegistry):
        def __init__(self):
            super().__init__()
            self.log = []

        def register(self, name, item):
            self.log.append(name)
            super().register(name, item)

    reg = Audited()
    reg.register_descriptor(desc("calc", "adds"))
    assert reg.log == ["calc"] and reg.has("calc") and reg._items.keys() == {"calc"}
    assert reg.get_descriptor("calc").description == "adds"
    with pytest.raises(ToolNotFoundError):
        reg.get("other")
