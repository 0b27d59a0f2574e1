"""The dependency-injection library under the service container: providers, groups, overrides, wiring."""
import gc
import sys
import types
import weakref

import pytest

from quarlo.core.di import containers, providers


class Box:
    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs


class Leaf(containers.DeclarativeContainer):
    options = providers.Dependency()
    collector = providers.Dependency(default=providers.Object("fallback"))
    store = providers.Singleton(Box, options=options, collector=collector)


class Root(containers.DeclarativeContainer):
    config = providers.Configuration()
    shared = providers.Singleton(Box, "shared")
    fresh = providers.Factory(Box, shared)
    leaf = providers.Container(Leaf, options=config.leaf.options)
    user = providers.Singleton(Box, store=leaf.store, ref=shared.provider, depth=config.depth)


def test_singleton_builds_once_on_first_call_and_factory_every_time():
    built = []
    single = providers.Singleton(lambda **kw: built.append(kw) or object(), value=providers.Object(1))
    assert built == []
    assert single() is single() and built == [{"value": 1}]
    factory = providers.Factory(Box, providers.Object("a"), key=single)
    first, second = factory(), factory(extra=2)
    assert first is not second and first.args == ("a",) and second.kwargs == {"key": single(), "extra": 2}


def test_group_instances_hold_their_own_copies_wired_to_each_other():
    one, two = Root(), Root()
    one.config.from_dict({"leaf": {"options": {"k": 1}}, "depth": 3})
    user = one.user()
    assert user.kwargs["store"] is one.leaf.store() and user.kwargs["depth"] == 3
    assert user.kwargs["store"].kwargs == {"options": {"k": 1}, "collector": "fallback"}
    assert user.kwargs["ref"] is one.shared  # a provider reference injects the provider itself
    assert one.fresh().args == (one.shared(),) and one.shared() is not two.shared()
    assert two.config() is None and two.config.leaf.options() is None  # unset paths read as None
    assert list(Root.providers) == ["config", "shared", "fresh", "leaf", "user"]
    assert one.providers["user"] is one.user and one.user is not Root.user


def test_configuration_paths_read_when_called_and_merge():
    config = providers.Configuration()
    path = config.memory.options
    assert config.memory.options is path and path() is None
    config.from_dict({"memory": {"options": {"a": 1}, "backend": "x"}})
    config.from_dict({"memory": {"options": {"b": 2}}})
    assert path() == {"a": 1, "b": 2} and config.memory.backend() == "x"
    config.memory.override({"options": "over"})
    assert path() == "over"
    config.memory.reset_last_overriding()
    assert config.memory.options.nothing() is None
    with pytest.raises(TypeError, match="from_dict expects a dict"):
        config.from_dict([("a", 1)])


def test_override_latest_wins_and_contexts_undo():
    base = providers.Singleton(Box, "base")
    first, second = providers.Object("first"), providers.Object("second")
    base.override(first)
    with base.override(second) as active:
        assert active is second and base() == "second"
    assert base() == "first" and base.overridden == (first,) and base.last_overriding is first
    base.override("plain value")  # wrapped in an Object provider
    assert base() == "plain value"
    base.reset_override()
    assert base().args == ("base",) and base.last_overriding is None
    with pytest.raises(RuntimeError, match="is not overridden"):
        base.reset_last_overriding()
    with pytest.raises(ValueError, match="cannot override itself"):
        base.override(base)


def test_dependency_slots_and_the_dependency_check():
    class Bare(containers.DeclarativeContainer):
        leaf = providers.Container(Leaf)

    group = Bare()
    with pytest.raises(RuntimeError, match=r"undefined dependencies: leaf\.options$"):
        group.check_dependencies()
    with pytest.raises(RuntimeError, match='Dependency "Leaf.options" is not defined'):
        group.leaf.store()
    Root().check_dependencies()
    group.leaf.options.override(providers.Object({"bound": True}))
    group.check_dependencies()
    assert group.leaf.store().kwargs["options"] == {"bound": True}


def test_group_override_by_name_and_batch_override():
    class Overrides(containers.DeclarativeContainer):
        shared = providers.Object("over")
        unknown = providers.Object("dropped")

    group = Root()
    assert group.override(Overrides) is None
    assert group.shared() == "over" and not hasattr(group, "unknown") and group.overridden == (Overrides,)
    group.reset_last_overriding()
    assert group.shared().args == ("shared",)
    with pytest.raises(TypeError, match="expects a provider group"):
        group.override(object())

    context = group.override_providers(shared="a", fresh=providers.Object("b"))
    assert isinstance(context, containers.ProvidersOverridingContext)
    assert context.container is group and context.overridden_providers == (group.shared, group.fresh)
    assert (group.shared(), group.fresh()) == ("a", "b")
    with context:
        pass
    assert group.shared().args == ("shared",)
    with pytest.raises(AttributeError):
        group.override_providers(shared="again", nothing="x")
    assert group.shared() == "again"  # the earlier name stays overridden


def test_added_keyword_input_after_declaration():
    class G(containers.DeclarativeContainer):
        a = providers.Object("A")
        b = providers.Singleton(Box, x=providers.Object(1))

    G.b.add_kwargs(late=G.a.provider)
    assert list(G.b.kwargs) == ["x", "late"]
    group = G()
    assert group.b().kwargs == {"x": 1, "late": group.a}


def test_a_failed_build_keeps_nothing_and_retries():
    calls = []

    def flaky():
        calls.append(1)
        if len(calls) == 1:
            raise OSError("first build fails")
        return "ok"

    single = providers.Singleton(flaky)
    with pytest.raises(OSError):
        single()
    assert single() == "ok" and single() == "ok" and len(calls) == 2


def test_wiring_fills_marked_parameters_until_unwired():
    module = types.ModuleType("quarlo_di_wired_probe")

    @containers.inject
    def handler(value, user=containers.Provide["user"], shared=containers.Provide[Root.shared]):
        return value, user, shared

    class Service:
        @containers.inject
        def run(self, shared=containers.Provide["shared"]):
            return shared

    handler.__module__ = Service.__module__ = module.__name__
    module.handler, module.Service = handler, Service
    sys.modules[module.__name__] = module
    try:
        group = Root()
        group.config.from_dict({"depth": 1})
        group.wire(modules=[module.__name__])
        value, user, shared = handler("v")
        assert value == "v" and user is group.user() and shared is group.shared()
        assert handler("v", shared="mine")[2] == "mine" and Service().run() is group.shared()
        assert handler.__name__ == "handler" and handler.__wrapped__ is not None
        group.unwire()
        assert isinstance(handler("v")[1], containers.Provide)
    finally:
        del sys.modules[module.__name__]


def test_group_cycles_are_collected():
    class Holder:
        pass

    group = Root()
    holder = Holder()
    group.shared.override(providers.Singleton(lambda: holder))
    holder.group = group  # group -> provider -> holder -> group
    group.shared()
    ref = weakref.ref(holder)
    del group, holder
    gc.collect()
    assert ref() is None


def test_cycles_raise_recursion_error_instead_of_crashing():
    first = providers.Singleton(Box)
    second = providers.Singleton(Box, first=first)
    first.add_kwargs(second=second)
    with pytest.raises(RecursionError):
        first()
    a, b = providers.Object(1), providers.Object(2)
    a.override(b)
    b.override(a)
    with pytest.raises(RecursionError):
        a()
