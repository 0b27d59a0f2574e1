"""The tool classes keep their state in the object: nothing a method reads lives in the instance dict,
subclasses (with their own __init__) keep working, and an instance whose state was never made says so."""
import pytest

from quarlo.core.types import ToolCall
from quarlo.tools import (FunctionTool, SchemaValidator, Tool, ToolCategory,
                          ToolDescriptor, ToolObservability, ToolProviderRegistry, ToolRegistry, tool)
from quarlo.tools.builtin.http_request import HttpRequestTool
from quarlo.tools.builtin.web_search import WebSearchTool
from quarlo.tools.providers import RegistryProvider
from quarlo.tools.selection import ProviderBackedTool


def _descriptor(name="echo", **kw):
    return ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, "registry", f"{name} tool", **kw)


@tool
def echo(text: str) -> str:
    """Echo the text."""
    return text


class _Backend:
    def __init__(self):
        self.queries = []

    async def search(self, query, max_results=5):
        self.queries.append((query, max_results))
        return [{"title": query}]


# The names each class kept in its instance dict before; none may be there now.
@pytest.mark.parametrize("make, old_names", [
    (ToolRegistry, ("_descriptors", "_disabled")),
    (ToolObservability, ("_executions",)),
    (ToolProviderRegistry, ("_providers",)),
    (lambda: RegistryProvider(ToolRegistry(), priority=7), ("_registry", "_priority")),
    (lambda: ProviderBackedTool(object(), _descriptor()), ("_runtime", "_descriptor", "_required", "_permissions")),
    (lambda: SchemaValidator(strict=False), ("_strict",)),
    (lambda: WebSearchTool(_Backend()), ("_search_backend",)),
    (lambda: HttpRequestTool(timeout=5.0), ("_fetcher", "_timeout")),
    (lambda: echo, ("_fn", "_tool_name", "_tool_description", "_tool_input_schema", "_tool_required")),
], ids=["registry", "observability", "provider-registry", "registry-provider", "backed", "validator", "web-search",
        "http-request", "function-tool"])
def test_state_is_not_in_the_instance_dict(make, old_names):
    obj = make()
    own = getattr(obj, "__dict__", {})
    assert not set(own) & set(old_names), own
    for name in old_names:
        if name.startswith("_tool_") or name == "_fn":
            continue  # FunctionTool's declarations are class attributes, read once per instance
        if hasattr(type(obj), name):  # kept as a read-only view where the stubs list it
            with pytest.raises(AttributeError):
                setattr(obj, name, None)


def test_read_only_views_show_the_state():
    reg = ToolRegistry()
    assert RegistryProvider(reg, priority=7)._registry is reg and RegistryProvider(reg, priority=7).priority == 7
    assert SchemaValidator(strict=0)._strict is False and SchemaValidator()._strict is True
    backend = _Backend()
    assert WebSearchTool(backend)._search_backend is backend and WebSearchTool()._search_backend is None
    fetcher = object()
    assert (HttpRequestTool(fetcher, 2)._fetcher, HttpRequestTool(fetcher, 2)._timeout) == (fetcher, 2)
    assert (HttpRequestTool()._fetcher, HttpRequestTool()._timeout) == (None, 30.0)
    d = _descriptor()
    runtime = object()
    t = ProviderBackedTool(runtime, d, required=True)
    assert (t._runtime, t._descriptor, t.required, t.name) == (runtime, d, True, "echo")


async def test_subclasses_with_their_own_init_keep_working():
    class Audited(ToolRegistry):
        def __init__(self, label):
            super().__init__()
            self.label = label

    reg = Audited("a")
    reg.register("echo", type(echo))
    reg.register_descriptor(_descriptor())
    reg.disable("echo")
    assert reg.label == "a" and reg.has("echo") and not reg.is_enabled("echo") and reg.list_tools() == []

    class Noted(ToolObservability):
        def __init__(self):
            super().__init__()
            self.note = "n"

    obs = Noted()
    assert obs.get_stats() == {"total": 0, "success": 0, "failure": 0, "avg_latency_ms": 0.0}

    class Prioritised(ToolProviderRegistry):
        def __init__(self, first):
            super().__init__()
            self.register(first)

    class Shouting(RegistryProvider):
        def __init__(self, registry):
            super().__init__(registry, priority=1)

        async def describe(self, name):
            d = await super().describe(name)
            return _descriptor(d.name.upper())

    provider = Shouting(reg)
    assert Prioritised(provider).list_by_priority() == [provider]
    reg.enable("echo")
    assert [d.name for d in await provider.list_tools()] == ["ECHO"]
    assert await provider.execute(ToolCall("c", "echo", {"text": "hi"}), None) == "hi"

    class Lenient(SchemaValidator):
        def __init__(self):
            super().__init__(strict=False)

    result = await Lenient().validate(ToolCall("c", "echo", {"text": "x", "extra": 1}),
                                      _descriptor(input_schema={"type": "object",
                                                                "properties": {"text": {"type": "string"}}}), None)
    assert result.valid is True

    class Searching(WebSearchTool):
        def __init__(self, backend):
            super().__init__(backend)

    backend = _Backend()
    assert await Searching(backend).execute("q", max_results=2) == [{"title": "q"}] and backend.queries == [("q", 2)]


async def test_a_function_tool_subclass_declares_its_function_as_class_attributes():
    class Shout(FunctionTool):
        _fn = staticmethod(lambda text: text.upper())
        _tool_name = "shout"
        _tool_description = "Shout the text."
        _tool_input_schema = {"type": "object", "properties": {"text": {"type": "string"}}}

        def __init__(self, suffix):  # no super().__init__(): the state is made on first use
            self.suffix = suffix

    s = Shout("!")
    assert isinstance(s, Tool) and (s.name, s.description, s.required) == ("shout", "Shout the text.", False)
    assert await s.execute(text="hey") == "HEY"
    assert await echo.execute(text="same") == "same" and await type(echo)().execute(text="new") == "new"

    class Prefixed(Shout):
        async def _fn(self, text):  # a method: bound to the instance, awaited
            return self.suffix + text

    assert await Prefixed(">").execute(text="a") == ">a"
    with pytest.raises(TypeError, match="wraps no function"):
        await FunctionTool().execute()


@pytest.mark.parametrize("cls, read", [
    (RegistryProvider, lambda obj: obj.priority),
    (SchemaValidator, lambda obj: obj._strict),
    (WebSearchTool, lambda obj: obj._search_backend),
    (HttpRequestTool, lambda obj: obj._timeout),
    (ProviderBackedTool, lambda obj: obj.name),
], ids=lambda v: getattr(v, "__name__", ""))
def test_a_subclass_that_skips_init_is_told_so(cls, read):
    class Skipping(cls):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="not initialised"):
        read(Skipping())


class _RecordingRuntime:
    def __init__(self):
        self.permissions = []

    async def execute(self, call, context, provider=None):
        from types import SimpleNamespace
        self.permissions.append(list(context.user_permissions))
        return SimpleNamespace(success=True, output=call.arguments)


async def test_provider_backed_tool_keeps_its_own_permissions():
    granted = ["read"]
    runtime = _RecordingRuntime()
    t = ProviderBackedTool(runtime, _descriptor(), permissions=granted)
    granted.append("write")  # the caller's list changes later: the tool's grant does not
    assert await t.execute(text="x") == {"text": "x"}
    await ProviderBackedTool(runtime, _descriptor(), permissions="admin").execute()
    await ProviderBackedTool(runtime, _descriptor()).execute()
    assert runtime.permissions == [["read"], ["admin"], ["*"]]


def test_a_cycle_through_the_http_request_tools_fetcher_is_collected():
    import gc
    import weakref

    class Fetcher:
        async def fetch(self, url):
            return {"url": url}

    fetcher = Fetcher()
    fetcher.tool = HttpRequestTool(fetcher)
    assert gc.is_tracked(fetcher.tool)
    freed = []
    weakref.finalize(fetcher, freed.append, True)
    del fetcher
    gc.collect()
    assert freed == [True]
