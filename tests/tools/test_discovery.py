import asyncio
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


class _Catalog(FakeProvider):
    """Lists `n` duck-typed descriptors, handed over one at a time; each look at one (an item taken
    from the listing, a field read by a filter) moves the clock a tenth of a millisecond and is noted."""

    def __init__(self, clock, log, n):
        super().__init__("p")
        self.clock, self.log, self.n = clock, log, n

    def note(self, index, value):
        self.clock.advance(0.0001)
        self.log.append(index)
        return value

    async def list_tools(self):
        catalog = self

        class Noted:
            def __init__(self, index):
                self.index = index

            name = property(lambda self: catalog.note(self.index, f"t{self.index}"))
            category = property(lambda self: catalog.note(self.index, ToolCategory.CUSTOM))
            provider = property(lambda self: catalog.note(self.index, "p"))
            enabled = property(lambda self: catalog.note(self.index, self.index % 2 == 0))

        return (catalog.note(i, Noted(i)) for i in range(self.n))


@pytest.mark.parametrize("query", [ToolDiscoveryQuery(), ToolDiscoveryQuery(category=ToolCategory.CUSTOM, provider="p"),
                                   ToolDiscoveryQuery(name="t4")])
async def test_a_large_catalog_is_collected_and_filtered_over_several_passes(clock, query):
    log = []

    async def ticks():
        while True:
            log.append("tick")
            await asyncio.sleep(0)

    rt = runtime(_Catalog(clock, log, 3000))
    ticker = asyncio.ensure_future(ticks())
    await asyncio.sleep(0)
    try:
        found = await rt.discover(query)
    finally:
        ticker.cancel()
    assert [d.index for d in found] == ([4] if query.name else list(range(0, 3000, 2)))
    stretches = [len(set(s.split())) for s in " ".join(map(str, log)).split("tick")]
    assert max(stretches) <= 64, max(stretches)  # the descriptors looked at in one step
