import logging

import pytest

from quarlo.core.types import ToolCall
from quarlo.tools import ToolCapability, ToolCategory, ToolDescriptor, ToolDiscoveryQuery, ToolProviderRegistry, ToolRuntime

from .conftest import FakeProvider


def runtime(*providers):
    reg = ToolProviderRegistry()
    for p in providers:
        reg.register(p)
    return ToolRuntime(reg)


async def test_empty():
    rt = runtime()
    assert await rt.discover(ToolDiscoveryQuery()) == []
    assert await rt.discover(ToolDiscoveryQuery(search_text="weather")) == []
    assert await rt.describe("x") is None


async def test_refused_fields():
    rt = runtime(FakeProvider(tools={"t": None}))
    with pytest.raises(ValueError, match=r"^ToolDiscoveryQuery.tags is not honoured by discover\(\)"):
        await rt.discover(ToolDiscoveryQuery(tags=["x"], capabilities=ToolCapability()))
    with pytest.raises(ValueError, match=r"^ToolDiscoveryQuery.capabilities is not honoured"):
        await rt.discover(ToolDiscoveryQuery(capabilities=ToolCapability()))
    assert len(await rt.discover(ToolDiscoveryQuery(tags=[]))) == 1


async def test_order_filters_and_health(caplog):
    a = FakeProvider("a", 50, tools={"calculator": None, "x": None})
    b = FakeProvider("b", 60, tools={"calculator": None})
    sick = FakeProvider("sick", 10, tools={"hidden": None}, healthy=False)
    disabled = ToolDescriptor("off", "1", ToolCategory.NETWORK, "c", "Off", enabled=False)
    c = FakeProvider("c", 70, tools={"off": None}, descriptors={"off": disabled})
    rt = runtime(b, a, sick, c)
    with caplog.at_level(logging.WARNING, logger="quarlo.tools.runtime"):
        found = await rt.discover(ToolDiscoveryQuery())
    assert [(d.name, d.provider) for d in found] == [("calculator", "a"), ("x", "a"), ("calculator", "b")]
    assert "tool provider sick skipped by discover(): health check failed" in caplog.text
    assert (await rt.describe("calculator")).provider == "a"
    assert (await rt.describe("hidden")).provider == "sick"
    assert [d.name for d in await rt.list_tools(enabled=False)][-1] == "off"
    assert [d.name for d in await rt.list_tools(ToolCategory.NETWORK, None, False)] == ["off"]
    assert [d.provider for d in await rt.list_tools(provider="b")] == ["b"]
    assert len(await rt.discover(ToolDiscoveryQuery(name="", provider=""))) == 3
    assert [d.provider for d in await rt.discover(ToolDiscoveryQuery(name="calculator"))] == ["a", "b"]
    assert len(await rt.discover(ToolDiscoveryQuery(top_k=1))) == 3


async def test_ranking_through_discover():
    weather = ToolDescriptor("weather", "1", ToolCategory.NETWORK, "p", "Forecast for a city", tags=["climate"])
    calc = ToolDescriptor("calculator", "1", ToolCategory.COMPUTATION, "p", "Arithmetic")
    rt = runtime(FakeProvider("p", tools={"weather": None, "calculator": None},
                              descriptors={"weather": weather, "calculator": calc}))
    assert await rt.discover(ToolDiscoveryQuery(search_text="CLIMATE forecast")) == [weather]
    with pytest.raises(ValueError, match="^selection query is empty$"):
        await rt.discover(ToolDiscoveryQuery(search_text=""))


async def test_errors_pass_through():
    class Broken(FakeProvider):
        async def list_tools(self):
            raise RuntimeError("list failed")

        async def has_tool(self, name):
            raise KeyError("has failed")

    rt = runtime(FakeProvider("ok", 10, tools={"t": None}), Broken("broken", 20))
    with pytest.raises(RuntimeError, match="list failed"):
        await rt.discover(ToolDiscoveryQuery())
    with pytest.raises(KeyError):
        await rt.describe("unknown")
    assert (await rt.describe("t")).name == "t"
