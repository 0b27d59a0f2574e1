import pytest

from quarlo.interfaces.ai.memory import MemoryBackend as TwinBackend
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.factory import _TWIN_ABC_HINT
from quarlo.plugins.registration import (
    CommandRegistration,
    EventHandlerRegistration,
    Lifetime,
    MiddlewarePhase,
    MiddlewareRegistration,
    Registrar,
    RegistrationStore,
    SchedulerJobRegistration,
    ServiceRegistration,
)


class Iface:
    pass


class Impl(Iface):
    pass


def handler(*args):
    return None


@pytest.fixture
def store():
    return RegistrationStore()


def test_enumerations_are_text_valued():
    assert [m.value for m in Lifetime] == ["singleton", "scoped", "transient"]
    assert [m.value for m in MiddlewarePhase] == ["request", "response", "error", "stream"]
    assert Lifetime.SCOPED == "scoped"


@pytest.mark.parametrize(
    "record, defaults",
    [
        (ServiceRegistration("p", Iface, Impl), {"lifetime": Lifetime.SINGLETON, "name": None}),
        (EventHandlerRegistration("p", "e", handler), {"priority": 0}),
        (MiddlewareRegistration("p", "m", object), {"phase": MiddlewarePhase.REQUEST, "order": 50}),
        (CommandRegistration("p", "c", handler), {"description": ""}),
        (SchedulerJobRegistration("p", "j", handler, "* * * * *"), {"enabled": True}),
    ],
)
def test_records_carry_their_defaults_and_stay_assignable(record, defaults):
    for field, value in defaults.items():
        assert getattr(record, field) == value
    assert record == type(record)(*[getattr(record, f) for f in record.__match_args__])
    record.plugin_name = "q"
    assert record.plugin_name == "q"


def test_a_new_store_is_empty(store):
    for query in (store.get_services, store.get_event_handlers, store.get_middleware):
        assert query("p") == []
    assert store.get_commands() == [] and store.get_scheduler_jobs() == []
    assert store.get_all_plugin_names() == []
    store.remove_all("p")


def test_queries_keep_order_per_plugin_and_are_case_sensitive(store):
    store.add_service("a", Iface, Impl)
    store.add_service("b", Iface, Impl, Lifetime.TRANSIENT)
    store.add_service("a", Iface, Impl)
    store.add_command("A", "x", handler)
    store.add_command("a", "y", handler, "help")
    services = store.get_services("a")
    assert len(services) == 2 and services[0] == services[1] and services[0] is not services[1]
    assert [s.lifetime for s in store.get_services("b")] == [Lifetime.TRANSIENT]
    assert [c.name for c in store.get_commands()] == ["x", "y"]
    assert [c.name for c in store.get_commands("a")] == ["y"]
    assert store.get_commands("") == []
    assert sorted(store.get_all_plugin_names()) == ["A", "a", "b"]


def test_returned_lists_are_new_but_hold_the_stored_records(store):
    store.add_event_handler("a", "e", handler)
    got = store.get_event_handlers("a")
    got.append("junk")
    assert len(store.get_event_handlers("a")) == 1
    store.get_event_handlers("a")[0].priority = 7
    assert store.get_event_handlers("a")[0].priority == 7
    store.add_command("a", "c", handler)
    store.add_scheduler_job("a", "j", handler, "@daily")
    for query in (store.get_commands, store.get_scheduler_jobs):
        every = query()
        assert every is not query()
        every.clear()
        assert len(query()) == 1


def test_remove_all_forgets_one_plugin_only(store):
    store.add_service("a", Iface, Impl)
    store.add_middleware("b", "m1", object)
    store.add_scheduler_job("a", "j", handler, "@daily")
    store.add_middleware("a", "m2", object)
    store.add_middleware("b", "m3", object)
    before = store.get_middleware("a")
    store.remove_all("a")
    for query in (store.get_services, store.get_middleware, store.get_scheduler_jobs):
        assert query("a") == []
    assert [m.name for m in store.get_middleware("b")] == ["m1", "m3"]
    assert store.get_all_plugin_names() == ["b"]
    assert len(before) == 1


def test_registrar_records_under_its_plugin(store):
    r = Registrar("p", store)
    other = Registrar("q", store)
    r.service(Iface, Impl)
    r.override(Iface, Impl)
    r.factory(Iface, handler, Lifetime.TRANSIENT, "named")
    r.event_handler("e", handler)
    r.middleware("m", "mw")
    r.command("c", handler)
    r.scheduler_job("j", handler, "@hourly")
    other.command("c2", handler)
    s = store.get_services("p")
    assert s[0] == s[1] == ServiceRegistration("p", Iface, Impl, Lifetime.SINGLETON, None)
    assert s[2] == ServiceRegistration("p", Iface, handler, Lifetime.TRANSIENT, "named")
    assert store.get_event_handlers("p")[0].priority == 0
    assert store.get_middleware("p")[0] == MiddlewareRegistration("p", "m", "mw", MiddlewarePhase.REQUEST, 50)
    assert [c.name for c in store.get_commands("p")] == ["c"]
    assert store.get_scheduler_jobs("p")[0].enabled is True
    assert [c.name for c in store.get_commands("q")] == ["c2"]
    with pytest.raises(TypeError):
        r.scheduler_job("j", handler)


class Backend(MemoryBackend):
    pass


@pytest.mark.parametrize("impl", [Backend, MemoryBackend, handler, object()])
def test_memory_backend_records_subclasses_and_non_classes(store, impl):
    Registrar("p", store).memory_backend(impl)
    (record,) = store.get_services("p")
    assert record.interface is MemoryBackend and record.implementation is impl
    assert record.lifetime is Lifetime.SINGLETON and record.name is None


def test_memory_backend_keeps_a_given_lifetime(store):
    Registrar("p", store).memory_backend(Backend, Lifetime.SCOPED)
    assert store.get_services("p")[0].lifetime is Lifetime.SCOPED


@pytest.mark.parametrize("cls", [TwinBackend, Impl])
def test_memory_backend_refuses_other_classes(store, cls):
    r = Registrar("p", store)
    r.command("kept", handler)
    with pytest.raises(TypeError) as info:
        r.memory_backend(cls)
    assert str(info.value) == (
        "Registrar.memory_backend expects a class that subclasses quarlo.memory.backend.MemoryBackend, got "
        + repr(cls) + ". " + _TWIN_ABC_HINT
    )
    assert store.get_services("p") == [] and len(store.get_commands("p")) == 1


class RefusesHash:
    def __hash__(self):
        raise LookupError("no hash")


@pytest.mark.parametrize("name", [["unhashable"], RefusesHash()], ids=["list", "hash-raises"])
def test_a_plugin_name_no_set_holds_is_refused_with_its_own_error(store, name):
    store.add_command(name, "x", handler)
    with pytest.raises(TypeError if isinstance(name, list) else LookupError):
        store.get_all_plugin_names()
    store.add_command("ok", "y", handler)
    assert store.get_commands("ok")[0].name == "y"
