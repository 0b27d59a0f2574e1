import asyncio

import pytest

import quarlo
import quarlo.core.plugins as core_plugins
import quarlo.plugins as plugins
from quarlo.core.errors import DuplicateServiceError
from quarlo.plugins.base import Plugin
from quarlo.plugins.manager import PluginManager
from quarlo.plugins.registration import Lifetime, RegistrationStore
from quarlo.plugins.registry import PluginRegistry


class Emitter:
    def __init__(self):
        self.subs = []

    def on(self, event, handler):
        self.subs.append((event, handler))

    def off(self, event, handler):
        self.subs = [(e, h) for e, h in self.subs if not (e == event and h is handler)]


class Pipeline:
    def __init__(self):
        self.items = []

    def add(self, mw):
        self.items.append(mw)

    def remove(self, mw):
        self.items = [m for m in self.items if m is not mw]


class Container:
    """Offers the five operations the manager applies registrations through."""

    def __init__(self):
        self.services = {}
        self.calls = []
        self.emitter = Emitter()
        self.pipeline = Pipeline()

    def _add(self, op, interface, impl, lifetime):
        key = interface.__name__
        if key in self.services:
            raise DuplicateServiceError(key)
        self.services[key] = impl
        self.calls.append((op, key, impl, lifetime))

    def register(self, interface, implementation, lifetime="singleton"):
        self._add("register", interface, implementation, lifetime)

    def register_factory(self, interface, factory, lifetime="singleton"):
        self._add("register_factory", interface, factory, lifetime)

    def unregister(self, interface):
        self.services.pop(interface if isinstance(interface, str) else interface.__name__, None)

    def event_emitter(self):
        return self.emitter

    def middleware_pipeline(self):
        return self.pipeline


class Svc:
    pass


class Other:
    pass


def factory():
    return Svc()


def make(name, declare=None, unload=None):
    class P(Plugin):
        calls = []

        @property
        def name(self):
            return name

        @property
        def version(self):
            return "1.0.0"

        async def register(self, registrar):
            P.calls.append("register")
            if declare:
                await declare(registrar)

        async def on_unload(self):
            P.calls.append("on_unload")
            if unload:
                await unload()

    return P()


def test_the_surfaces_export_the_same_objects():
    assert plugins.Plugin is core_plugins.Plugin is quarlo.Plugin is Plugin
    assert plugins.PluginManager is core_plugins.PluginManager is PluginManager
    assert plugins.PluginRegistry is PluginRegistry
    assert {"Plugin", "PluginManager", "PluginRegistry"} <= set(plugins.__all__)


async def test_a_minimal_plugin_has_working_defaults():
    p = make("min")
    assert await Plugin.on_load(p, None) is None and await Plugin.on_unload(p) is None
    assert await Plugin.register(p, None) is None and await p.health_check() is True

    class Incomplete(Plugin):
        @property
        def name(self):
            return "x"

    with pytest.raises(TypeError):
        Incomplete()


def test_load_holds_a_copy_of_the_configuration_under_the_plugins_name():
    m = PluginManager()
    first, second = make("a"), make("a")
    cfg = {"k": [1]}
    m.load(first, cfg)
    m.load(make("b"))
    m.load(second, {"k2": 2})
    assert m.all() == ["a", "b"] and m.get("a") is second
    assert m.config("a") == {"k2": 2} and m.config("b") == {}
    assert m.config("zz") == {} and "zz" not in m._configs and m.get("zz") is None
    m.load(first, cfg)
    cfg["k"] = None
    assert m.config("a") == {"k": [1]}
    assert isinstance(m.store, RegistrationStore)
    given = RegistrationStore()
    assert PluginManager(given).store is given


async def declare_everything(r):
    r.service(Svc, Svc, Lifetime.SCOPED)
    r.factory(Other, factory, Lifetime.TRANSIENT)
    r.event_handler("e", on_e, priority=10)
    r.event_handler("e", on_e2, priority=0)
    r.middleware("m", "mw")
    r.command("c", on_e)
    r.scheduler_job("j", on_e, "@daily")


async def on_e(*a):
    pass


async def on_e2(*a):
    pass


async def test_a_pass_applies_and_unload_withdraws():
    m = PluginManager()
    p = make("full", declare_everything)
    m.load(p)
    c = Container()
    await m.register_all(c)
    assert c.calls == [
        ("register", "Svc", Svc, "scoped"),
        ("register_factory", "Other", factory, "transient"),
    ]
    assert c.emitter.subs == [("e", on_e), ("e", on_e2)]
    assert c.pipeline.items == ["mw"]
    assert m._applied["full"] == [Svc, Other]
    assert [x.name for x in m.commands()] == ["c"] and len(m.scheduler_jobs("full")) == 1
    await m.register_all(c)  # already applied: not asked again
    assert type(p).calls == ["register"]
    await m.unload("full")
    assert type(p).calls == ["register", "on_unload"]
    assert c.services == {} and c.pipeline.items == [] and c.emitter.subs == [] and m.commands() == [] and m.all() == []


async def test_unload_before_any_pass_skips_the_container_and_an_unknown_name_is_ignored():
    m = PluginManager()
    m.load(make("a", declare_everything), {"x": 1})
    m.store.add_command("a", "c", on_e)
    await m.unload("nope")
    await m.unload("a")
    assert m.all() == [] and m.commands() == [] and m.config("a") == {}


async def test_unload_uses_the_latest_container():
    m = PluginManager()
    m.load(make("a", declare_everything))
    c1, c2 = Container(), Container()
    await m.register_all(c1)
    await m.register_all(c2)
    assert m._container is c2
    await m.unload("a")
    assert "Svc" in c1.services and c1.pipeline.items == ["mw"]


async def test_a_failing_plugin_withdraws_its_partial_work_and_can_be_retried():
    attempts = []

    async def declare(r):
        r.service(Svc, Svc)
        r.event_handler("e", on_e)
        r.middleware("m", "mw")
        attempts.append(1)
        r.service(Other, Other)  # refused on the first attempt: Other is taken

    m = PluginManager()
    m.load(make("ok"))
    m.load(make("bad", declare))
    m.load(make("later"))
    c = Container()
    c.register(Other, Other)
    with pytest.raises(DuplicateServiceError):
        await m.register_all(c)
    assert "ok" in m._applied and "bad" not in m._applied and "later" not in m._applied
    assert set(c.services) == {"Other"} and c.pipeline.items == []
    assert m.store.get_services("bad") == []
    c.unregister(Other)
    await m.register_all(c)
    assert len(attempts) == 2 and set(c.services) == {"Svc", "Other"} and "later" in m._applied


@pytest.mark.parametrize("where", ["register", "on_unload"])
async def test_cancellation_in_a_hook_propagates_and_leaves_state_consistent(where):
    started = asyncio.Event()
    blocked = []

    async def block(*_):
        if not blocked:
            blocked.append(1)
            started.set()
            await asyncio.sleep(3600)

    m = PluginManager()
    p = make("slow", declare=block if where == "register" else None, unload=block if where == "on_unload" else None)
    m.load(p)
    c = Container()
    if where == "on_unload":
        await m.register_all(c)
        task = asyncio.ensure_future(m.unload("slow"))
    else:
        task = asyncio.ensure_future(m.register_all(c))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert m.all() == ["slow"]
    if where == "register":
        assert "slow" not in m._applied
        await m.register_all(Container())  # the pass lock was released
        assert "slow" in m._applied
    else:
        assert "slow" in m._applied
        await m.unload("slow")
        assert m.all() == []


async def test_two_concurrent_passes_register_each_plugin_once():
    gate = asyncio.Event()

    async def declare(r):
        await gate.wait()
        r.service(Svc, Svc)

    m = PluginManager()
    p = make("p", declare)
    m.load(p)
    c = Container()
    t1 = asyncio.ensure_future(m.register_all(c))
    t2 = asyncio.ensure_future(m.register_all(c))
    await asyncio.sleep(0)
    gate.set()
    await asyncio.gather(t1, t2)
    assert type(p).calls == ["register"] and list(c.services) == ["Svc"]


async def test_loading_a_new_plugin_during_a_pass_ends_it_with_an_error():
    m = PluginManager()

    async def declare(r):
        m.load(make("intruder"))

    m.load(make("a", declare))
    m.load(make("b"))
    with pytest.raises(RuntimeError):
        await m.register_all(Container())
    assert "a" in m._applied and "b" not in m._applied


async def test_startup_loads_in_order_without_calling_hooks():
    m = PluginManager()
    a, b = make("a"), make("b")
    m.startup([a, b])
    assert m.all() == ["a", "b"] and m.config("a") == {} and type(a).calls == []
    await m.register_all(Container())
    assert m._applied == {"a": [], "b": []}
