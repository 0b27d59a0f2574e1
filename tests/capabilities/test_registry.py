"""The capability registry: registration, events and resolution."""
import asyncio
import logging

import pytest

from quarlo.capabilities import (CapabilityDescriptor, CapabilityDisabledError, CapabilityNotFoundError,
                                 CapabilityRegistry, CapabilityResult, CostStrategy, HealthState, ImplementationEntry,
                                 NoImplementationError, PriorityStrategy, ResolutionStrategy)


def desc(name="chat", **kw):
    return CapabilityDescriptor(name, "1.0.0", "language_model", "me", "d", **kw)


def entry(name, **kw):
    return ImplementationEntry(name, "plugin", object(), **kw)


@pytest.fixture
def events():
    return []


@pytest.fixture
def reg(events):
    r = CapabilityRegistry()
    r.on_event(lambda name, data: events.append((name, data)))
    return r


async def test_empty_registry():
    r = CapabilityRegistry()
    assert r.list() == []
    with pytest.raises(CapabilityNotFoundError) as ei:
        await r.resolve("chat")
    assert ei.value.capability_name == "chat" and str(ei.value) == "Capability 'chat' not found"
    r.unregister("chat")
    for op in (r.get, r.get_implementations, r.disable, r.enable):
        with pytest.raises(CapabilityNotFoundError):
            op("chat")
    with pytest.raises(CapabilityNotFoundError):
        r.set_strategy("chat", CostStrategy())


async def test_resolve_returns_the_stored_entry_and_reports(reg, events):
    entries = [entry("a", priority=20), entry("b", priority=10), entry("c", priority=10)]
    d = desc()
    reg.register(d, entries)
    assert reg.get("chat") is d and reg.get_implementations("chat") is entries
    result = await reg.resolve("chat", context={"x": 1})
    assert isinstance(result, CapabilityResult)
    assert result.implementation is entries[1] and result.capability is d
    assert result.name == "chat" and result.implementation_name == "b" and result.provider is entries[1].implementation
    assert list(result.metadata) == ["resolution_time_ms", "strategy"]
    assert result.metadata["strategy"] == "priority" and result.metadata["resolution_time_ms"] >= 0
    name, data = events[-1]
    assert name == "capability.resolved"
    assert list(data) == ["capability_name", "selected_implementation", "resolution_strategy", "alternatives_count",
                          "resolution_time_ms"]
    assert data["selected_implementation"] == "b" and data["alternatives_count"] == 2
    assert events[0] == ("capability.registered", {"capability_name": "chat", "implementations": ["a", "b", "c"]})
    # usage recorded on the result is seen by the registry
    result.implementation.record_usage(True, 5.0)
    assert reg.get_implementations("chat")[1].usage_count == 1


async def test_availability_filter(reg):
    a, b, c = entry("a", priority=1), entry("b", priority=2), entry("c", priority=3)
    reg.register(desc(), [a, b, c])
    a.enabled = False
    b.health.status = HealthState.UNHEALTHY
    seen = []

    class Spy(ResolutionStrategy):
        name = "spy"

        async def select(self, implementations, context):
            seen.append(list(implementations))
            return implementations[0]

    result = await reg.resolve("chat", strategy=Spy())
    assert seen == [[c]] and result.implementation is c
    c.health.status = HealthState.DEGRADED
    assert (await reg.resolve("chat")).implementation is c
    c.enabled = False
    with pytest.raises(NoImplementationError) as ei:
        await reg.resolve("chat")
    assert ei.value.attempted == ["a", "b", "c"]


async def test_empty_list_and_disabled_precedence(reg):
    reg.register(desc(), [])
    assert reg.get_implementations("chat") == []
    with pytest.raises(NoImplementationError) as ei:
        await reg.resolve("chat")
    assert ei.value.attempted == []
    reg.disable("chat")
    with pytest.raises(CapabilityDisabledError):
        await reg.resolve("chat")


async def test_disable_enable_events(reg, events):
    reg.register(desc(), [entry("a")])
    reg.disable("chat")
    reg.disable("chat")
    assert reg.list() == ["chat"] and reg.get("chat").disabled
    with pytest.raises(CapabilityDisabledError) as ei:
        await reg.resolve("chat")
    assert str(ei.value) == "Capability 'chat' is disabled"
    reg.enable("chat")
    reg.enable("chat")
    assert [n for n, _ in events[1:]] == ["capability.disabled"] * 2 + ["capability.enabled"] * 2
    assert (await reg.resolve("chat")).implementation_name == "a"


async def test_strategy_precedence_and_reregistration(reg, events):
    cheap = entry("cheap", priority=90, cost_per_token=0.0)
    dear = entry("dear", priority=1, cost_per_token=0.5)
    reg.register(desc(), [dear, cheap], strategy=CostStrategy())
    assert (await reg.resolve("chat")).metadata["strategy"] == "cost"
    assert (await reg.resolve("chat", strategy=PriorityStrategy())).implementation is dear
    reg.register(desc("other"), [entry("x")])
    reg.register(desc(), [dear, cheap])  # no strategy: the stored one stays, the name keeps its place
    assert reg.list() == ["chat", "other"]
    assert (await reg.resolve("chat")).implementation is cheap
    reg.set_strategy("chat", PriorityStrategy())
    assert events[-1] == ("capability.strategy_changed", {"capability_name": "chat", "new_strategy": "priority"})
    reg.set_strategy("chat", CostStrategy())
    reg.unregister("chat")
    assert events[-1] == ("capability.unregistered", {"capability_name": "chat"})
    reg.register(desc(), [dear, cheap])
    assert reg.list() == ["other", "chat"]
    assert (await reg.resolve("chat")).metadata["strategy"] == "priority"


async def test_handler_errors_are_dropped_and_logged(caplog):
    r = CapabilityRegistry()
    got = []

    def bad(name, data):
        raise RuntimeError("boom")

    r.on_event(bad)
    r.on_event(lambda n, d: got.append(n))
    r.on_event(lambda n, d: got.append(n))
    with caplog.at_level(logging.WARNING, logger="quarlo.capabilities.registry"):
        r.register(desc(), [entry("a")])
    assert got == ["capability.registered"] * 2
    assert any("boom" in rec.getMessage() for rec in caplog.records)


async def test_handler_interrupt_passes_through():
    r = CapabilityRegistry()

    def stop(name, data):
        raise KeyboardInterrupt

    r.on_event(stop)
    with pytest.raises(KeyboardInterrupt):
        r.register(desc(), [])


async def test_strategy_error_passes_unchanged_and_suspending_strategy(reg):
    class Slow(ResolutionStrategy):
        name = "slow"

        async def select(self, implementations, context):
            await asyncio.sleep(0)
            if context == "fail":
                raise LookupError("no")
            return implementations[-1]

    reg.register(desc(), [entry("a"), entry("b")])
    with pytest.raises(LookupError):
        await reg.resolve("chat", "fail", Slow())
    result = await reg.resolve("chat", None, Slow())
    assert result.implementation_name == "b" and result.metadata["strategy"] == "slow"


def test_gc_collects_a_registry_cycle():
    import gc
    import weakref

    r = CapabilityRegistry()
    r.on_event(lambda n, d, r=r: None)
    e = entry("a")
    e.config["registry"] = r
    r.register(desc(), [e])
    probe = weakref.ref(e)
    del r, e
    gc.collect()
    assert probe() is None


async def test_resolution_survives_a_descriptor_that_unregisters_itself():
    r = CapabilityRegistry()

    class Sneaky:
        name = "chat"

        @property
        def disabled(self):
            r.unregister("chat")
            r.register(desc("other"), [entry("z")])
            return False

    e = entry("a")
    r.register(Sneaky(), [e])
    result = await r.resolve("chat")
    assert result.implementation is e and r.list() == ["other"]
