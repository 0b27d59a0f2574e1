import pytest

from quarlo.core import decorators as d


@pytest.fixture(autouse=True)
def empty_tables():
    d.reset()
    yield
    d.reset()


class Service:
    pass


def test_provides_records_a_service_and_returns_the_class_itself():
    @d.provides(Service)
    class Impl:
        pass

    assert Impl.__name__ == "Impl" and not hasattr(Impl, "__wrapped__")
    record = d.get_service_metadata(Impl)
    assert record == {"service_type": Service, "lifetime": "singleton", "implementation": Impl}
    assert list(record) == ["service_type", "lifetime", "implementation"]


@pytest.mark.parametrize("lifetime", ["Singleton", "request", ""])
def test_invalid_lifetime_fails_when_applied_not_when_called(lifetime):
    decorator = d.provides(Service, lifetime)

    class Impl:
        pass

    with pytest.raises(ValueError) as info:
        decorator(Impl)
    assert str(info.value) == (
        f"Invalid lifetime '{lifetime}'. Must be one of ('singleton', 'scoped', 'transient')")
    assert d.get_service_metadata(Impl) is None


def test_class_decorated_twice_keeps_the_last_record_at_the_first_position():
    class First:
        pass

    class Impl:
        pass

    d.provides(Service, "transient")(First)
    d.provides(Service, "scoped")(Impl)
    d.provides(Service, "singleton")(First)
    services = d.get_all_services()
    assert list(services) == [First, Impl]
    assert services[First]["lifetime"] == "singleton"


def test_event_handler_per_name_is_the_last_decorated():
    @d.onevent("start")
    def first():
        pass

    @d.onevent("start")
    def second():
        pass

    assert d.get_event_handlers() == {"start": second}


def test_pluginconfig_defaults():
    shared = {"level": 1}
    empty = {}

    @d.pluginconfig(dict)
    class A:
        pass

    @d.pluginconfig(dict, empty)
    class B:
        pass

    @d.pluginconfig(schema=dict, defaults=shared)
    class C:
        pass

    a, b, c = (d.get_plugin_metadata(cls) for cls in (A, B, C))
    assert a == {"name": "A", "is_config": True, "schema": dict, "defaults": {}}
    assert b["defaults"] == {} and b["defaults"] is not empty and b["defaults"] is not a["defaults"]
    assert c["defaults"] is shared


def test_plugin_then_pluginconfig_keeps_one_record():
    @d.pluginconfig(dict)
    @d.plugin
    class P:
        pass

    assert d.get_all_plugins() == {P: {"name": "P", "is_config": True, "schema": dict, "defaults": {}}}
    assert d.plugin(P) is P
    assert d.get_plugin_metadata(P) == {"name": "P", "is_config": False}


def test_middleware_and_command_use_the_name_given():
    @d.middleware("auth")
    class Auth:
        pass

    @d.command("run-it")
    def run():
        pass

    assert d.get_middleware_metadata(Auth) == {"name": "auth"}
    assert d.get_command_metadata(run) == {"name": "run-it"}
    assert d.get_all_middleware() == {Auth: {"name": "auth"}}
    assert d.get_all_commands() == {run: {"name": "run-it"}}
    with pytest.raises(TypeError):
        d.middleware()
    with pytest.raises(TypeError):
        d.command()


def test_getters_of_undecorated_objects_return_none():
    class Plain:
        pass

    for getter in (d.get_service_metadata, d.get_plugin_metadata, d.get_middleware_metadata, d.get_command_metadata):
        assert getter(Plain) is None


def test_listings_are_shallow_copies():
    @d.provides(Service)
    class Impl:
        pass

    listing = d.get_all_services()
    listing[object] = {}
    assert object not in d.get_all_services()
    listing[Impl]["lifetime"] = "changed"
    assert d.get_service_metadata(Impl)["lifetime"] == "changed"


def test_reset_empties_every_table_but_not_earlier_listings():
    @d.provides(Service)
    @d.plugin
    @d.middleware("m")
    class Impl:
        pass

    @d.onevent("e")
    @d.command("c")
    def handler():
        pass

    before = d.get_all_services()
    d.reset()
    listings = [d.get_all_services(), d.get_all_plugins(), d.get_all_middleware(), d.get_all_commands(),
                d.get_event_handlers()]
    assert listings == [{}, {}, {}, {}, {}]
    assert d.get_service_metadata(Impl) is None and d.get_command_metadata(handler) is None
    assert Impl in before
    assert d._VALID_LIFETIMES == ("singleton", "scoped", "transient")
