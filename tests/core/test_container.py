from __future__ import annotations

import gc

import pytest

from quarlo.core.container import Container
from quarlo.core.errors import (
    CircularDependencyError,
    DuplicateServiceError,
    ScopeError,
    ServiceNotFoundError,
)
from quarlo.core.scope import Scope


class Store:
    pass


class Repo:
    def __init__(self, store: Store) -> None:
        self.store = store


class Service:
    def __init__(self, repo: Repo, label="plain", retries: int = 3) -> None:
        self.repo = repo
        self.label = label
        self.retries = retries


class Missing:
    pass


class Optional:
    def __init__(self, missing: Missing = None, also: "Nothing" = "default") -> None:  # noqa: F821
        self.missing = missing
        self.also = also


class Ping:
    def __init__(self, pong: Pong) -> None:
        self.pong = pong


class Pong:
    def __init__(self, ping: Ping) -> None:
        self.ping = ping


class Selfish:
    def __init__(self, me: Selfish) -> None:
        self.me = me


@pytest.fixture
def container():
    return Container()


def test_construction_sets_the_registry_fields():
    container = Container()
    assert (container._custom_services, container._aliases, container._factories) == ({}, {}, {})
    assert isinstance(container._root_scope, Scope) and container._root_scope.name == "app"
    assert container._root_scope._parent is None
    assert container._memory_backend_resolved is False


def test_register_stores_a_record_under_the_types_own_name(container):
    assert container.register(Store, "impl", "transient") is None
    record = container._custom_services["Store"]
    assert record == {"service_type": Store, "implementation": "impl", "lifetime": "transient", "instance": None}
    container.register_factory(Repo, lambda: 1)
    assert container._factories["Repo"] == {"factory": container._factories["Repo"]["factory"], "lifetime": "singleton", "cache": None}


def test_same_short_name_collides_across_tables_and_modules(container):
    container.register(service_type=Store, implementation=Store, lifetime="singleton")
    other = type("Store", (), {"__module__": "elsewhere"})
    with pytest.raises(DuplicateServiceError) as info:
        container.register(other, other)
    assert (info.value.code, info.value.details) == ("DUPLICATE_SERVICE", {"service": "Store"})
    assert str(info.value).startswith("Service 'Store' is already registered")
    with pytest.raises(DuplicateServiceError):
        container.register_factory(other, other)
    assert container._custom_services["Store"]["implementation"] is Store and "Store" not in container._factories


@pytest.mark.parametrize(
    ("call", "fragment"),
    [
        (lambda c: c.register("Store", Store), "register expects a class"),
        (lambda c: c.register(Store, Store, 1), "'singleton', 'scoped' or 'transient'"),
        (lambda c: c.register_factory(Store, 5), "register_factory expects a callable"),
        (lambda c: c.resolve(42), "resolve expects a class"),
        (lambda c: c.alias(3, Store), "alias expects the alias name as text"),
    ],
)
def test_bad_arguments_name_the_value(container, call, fragment):
    with pytest.raises(TypeError) as info:
        call(container)
    assert fragment in str(info.value)
    assert container._custom_services == {} and container._factories == {}


@pytest.mark.parametrize("lifetime", ["Singleton", "Singelton", "transient ", "", "request"])
@pytest.mark.parametrize("register", ["register", "register_factory"])
def test_unknown_lifetimes_are_refused_naming_the_three(container, register, lifetime):
    with pytest.raises(ValueError) as info:
        getattr(container, register)(Store, Store, lifetime)
    assert str(info.value) == f"Invalid lifetime '{lifetime}'. Must be one of ('singleton', 'scoped', 'transient')"
    assert container._custom_services == {} and container._factories == {}


def test_lifetimes_given_as_str_subclasses_are_accepted(container):
    class Text(str):
        pass

    container.register(Store, Store, Text("singleton"))
    assert container.resolve(Store) is container.resolve(Store)
    assert type(container._custom_services["Store"]["lifetime"]) is Text  # stored unchanged


def test_constructor_injection_by_declared_type_with_lifetimes(container):
    container.singleton(Store, Store)
    container.transient(Repo, Repo)
    container.register(Service, Service, "transient")
    first, second = container.resolve(Service), container.resolve(Service)
    assert first is not second and first.repo is not second.repo
    assert first.repo.store is second.repo.store is container.resolve(Store)
    assert (first.label, first.retries) == ("plain", 3)  # untyped and unregistered parameters keep defaults
    assert container.resolve("Service").repo.store is first.repo.store


def test_missing_dependencies_fall_back_to_defaults_or_propagate(container):
    container.transient(Optional, Optional)
    made = container.resolve(Optional)
    assert (made.missing, made.also) == (None, "default")
    container.transient(Repo, Repo)
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve(Repo)
    assert (info.value.code, info.value.details) == ("SERVICE_NOT_FOUND", {"service": "Store"})
    assert str(info.value).startswith("Service 'Store' not found")


def test_not_found_notes_what_is_registered(container):
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve("Store")
    assert info.value.__notes__ == ["No service is registered."]
    container.singleton(Repo, Repo)
    container.register_factory(Service, object)
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve(Store)
    assert str(info.value).startswith("Service 'Store' not found") and info.value.details == {"service": "Store"}
    assert info.value.__notes__ == ["Registered services: 'Repo', 'Service'"]
    for n in range(25):
        container.register_factory(type(f"S{n}", (), {}), object)
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve("Store")
    assert info.value.__notes__[0].endswith("'S17' and 7 more")


class Unioned:
    def __init__(self, store: Store | None = None, repo: Repo | int = 7) -> None:
        self.store, self.repo = store, repo


class UnionedRequired:
    def __init__(self, store: Store | None) -> None:
        self.store = store


@pytest.mark.parametrize("spy", [False, True])
def test_annotations_that_name_no_class_keep_their_defaults(spy):
    seen = []

    class Spy(Container):
        def resolve(self, service_type, scope=None, _stack=None):
            seen.append(service_type)
            return super().resolve(service_type, scope, _stack)

    container = Spy() if spy else Container()
    container.singleton(Store, Store)
    container.transient(Unioned, Unioned)
    container.transient(UnionedRequired, UnionedRequired)
    made = container.resolve(Unioned)
    assert (made.store, made.repo) == (None, 7)
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve(UnionedRequired)
    assert "Store | None" in info.value.details["service"]
    assert all(isinstance(t, (type, str)) for t in seen)  # a union is never handed to resolve


def test_a_constructor_chain_deeper_than_the_recursion_limit_raises_recursion_error(container):
    import sys

    def chain(depth):
        previous = type("C0", (), {})
        container.transient(previous, previous)
        for n in range(1, depth):
            def init(self, dependency):
                self.dependency = dependency

            init.__annotations__ = {"dependency": previous}
            previous = type(f"C{n}", (), {"__init__": init})
            container.transient(previous, previous)
        return previous

    # Beyond every interpreter's limit: 3.11 counts these levels against the recursion limit, 3.12
    # and later against their larger C recursion limit.
    top = chain(max(sys.getrecursionlimit() + 100, 20_000))
    with pytest.raises(RecursionError):
        container.resolve(top)
    assert container.resolve("C300").dependency.dependency.__class__.__name__ == "C298"
    with pytest.raises(RecursionError):  # nothing left on a stack: the same failure, no false cycle
        container.resolve(top)


def test_constructor_descriptions_go_with_their_class_and_follow_a_new_init(container):
    import weakref

    container.singleton(Store, Store)

    def make():
        class Made:
            def __init__(self, store: Store) -> None:
                self.store = store

        return Made

    made = make()
    container.transient(made, made)
    assert isinstance(container.resolve(made).store, Store)

    def init(self, repo: Repo = "fallback", store: Store = None) -> None:
        self.repo, self.store = repo, store

    made.__init__ = init  # the class's new constructor is read again
    product = container.resolve(made)
    assert (product.repo, type(product.store)) == ("fallback", Store)
    ref = weakref.ref(made)
    container.unregister(made)
    del made, product
    gc.collect()
    assert ref() is None


def test_a_default_absorbing_a_deeper_failure_leaves_no_false_cycle(container):
    class Needs:
        def __init__(self, store: Store = None, repo: Repo = None) -> None:
            self.store, self.repo = store, repo

    class Broken:
        pass

    class Store2:
        pass

    container.transient(Repo, Repo)  # Repo needs Store, unregistered: Repo falls back to None
    container.transient(Needs, Needs)
    made = container.resolve(Needs)
    assert made.store is None and made.repo is None
    container.register_factory(Store, Store2)
    made = container.resolve(Needs)
    assert isinstance(made.store, Store2) and isinstance(made.repo.store, Store2)


@pytest.mark.parametrize(
    ("registrations", "target", "chain"),
    [
        ([Ping, Pong], Ping, ["Ping", "Pong", "Ping"]),
        ([Selfish], Selfish, ["Selfish", "Selfish"]),
    ],
)
def test_cycles_raise_with_the_chain(container, registrations, target, chain):
    for cls in registrations:
        container.transient(cls, cls)
    with pytest.raises(CircularDependencyError) as info:
        container.resolve(target)
    got = info.value.details["chain"]
    assert got[-1] == chain[-1] and sorted(got) == sorted(chain)
    assert info.value.code == "CIRCULAR_DEPENDENCY"
    assert str(info.value).startswith("Circular dependency detected: ")


def test_scoped_services_live_per_scope(container):
    container.scoped(Store, Store)
    container.scoped(Repo, Repo)
    request, sibling = container.create_scope(), container.create_scope("other")
    assert request.name == "request" and request._parent is container._root_scope
    one = container.resolve(Repo, request)
    assert container.resolve(Repo, request) is one and container.resolve(Store, request) is one.store
    assert container.resolve(Repo, sibling) is not one
    child = Scope("child", request)
    assert container.resolve(Repo, child) is one
    with pytest.raises(ScopeError) as info:
        container.resolve(Repo)
    assert str(info.value).startswith("Cannot resolve scoped service 'Repo' without scope")


def test_scope_error_propagates_through_a_default(container):
    class Uses:
        def __init__(self, store: Store = None) -> None:
            self.store = store

    container.scoped(Store, Store)
    container.transient(Uses, Uses)
    with pytest.raises(ScopeError):
        container.resolve(Uses)
    with pytest.raises(ScopeError):
        container._optional_service("Uses")


def test_singleton_is_shared_across_scopes_and_retried_after_failure(container):
    attempts = []

    class Flaky:
        def __init__(self) -> None:
            attempts.append(1)
            if len(attempts) == 1:
                raise RuntimeError("first build fails")

    container.singleton(Flaky, Flaky)
    with pytest.raises(RuntimeError):
        container.resolve(Flaky)
    assert container._custom_services["Flaky"]["instance"] is None
    made = container.resolve(Flaky, container.create_scope())
    assert container.resolve(Flaky) is made and len(attempts) == 2


def test_factories_by_lifetime(container):
    calls = []

    def none_factory():
        calls.append("none")
        return None

    container.register_factory(Store, none_factory)
    container.register_factory(Repo, lambda: calls.append("scoped") or object(), "scoped")
    container.resolve(Store), container.resolve(Store)
    first, second = container.resolve(Repo), container.resolve(Repo)  # no scope needed
    assert first is not second and calls == ["none", "none", "scoped", "scoped"]
    container.register_factory(Service, object)
    assert container.resolve(Service) is container.resolve(Service)


def test_aliases_and_unregister(container):
    container.singleton(Store, Store)
    container.singleton(Repo, Repo)
    container.alias("Repo", Store)  # alias name equal to a key: strings follow the alias
    assert isinstance(container.resolve("Repo"), Store)
    assert isinstance(container.resolve(Repo), Repo)
    assert container._has_registered_service("Repo") and not container._has_registered_service("nothing")
    container.alias("db", Missing)
    with pytest.raises(ServiceNotFoundError) as info:
        container.resolve("db")
    assert info.value.details == {"service": "Missing"}
    container.alias("store", Store)
    assert not container._has_registered_service("store")
    assert container._optional_service("store") is container.resolve(Store)
    assert container._optional_service("unknown") is None
    container.unregister("store")
    container.unregister("unknown")
    assert container._has_registered_service("Store")
    container.unregister(Store)
    assert not container._has_registered_service("Store") and container._aliases["store"] == "Store"
    container.singleton(Store, Store)  # registering again starts afresh


def test_resolve_lazy(container):
    container.transient(Store, Store)
    lazy, other = container.resolve_lazy(Store), container.resolve_lazy(Store)
    assert lazy() is lazy() and lazy() is not other()
    missing = container.resolve_lazy(Missing)
    with pytest.raises(ServiceNotFoundError):
        missing()


def test_a_subclass_overriding_resolve_sees_every_dependency():
    seen = []

    class Spy(Container):
        def resolve(self, service_type, scope=None, _stack=None):
            seen.append(service_type if isinstance(service_type, str) else service_type.__name__)
            return super().resolve(service_type, scope, _stack)

    spy = Spy()
    spy.transient(Store, Store)
    spy.transient(Repo, Repo)
    spy.transient(Service, Service)
    spy.resolve(Service)
    assert seen == ["Service", "Repo", "Store", "int"]  # an unregistered annotation is asked for too
    seen.clear()
    assert spy.resolve_lazy(Store)() is not None and seen == ["Store"]


def test_late_memory_backend_registration_check_runs_before_the_duplicate_check():
    logged = []

    class Logger:
        def warning(self, event, **fields):
            logged.append((event, fields))

    class Probe(Container):
        def logger(self):
            return Logger()

    class MemoryBackend:
        pass

    probe = Probe()
    probe.register(MemoryBackend, MemoryBackend)
    assert logged == []
    probe._memory_backend_resolved = True
    with pytest.raises(DuplicateServiceError):
        probe.register(MemoryBackend, MemoryBackend)
    probe.register(Store, Store)
    assert [event for event, _ in logged] == ["memory_backend_late_registration"]
    assert logged[0][1]["service"] == "MemoryBackend"
    assert logged[0][1]["detail"].startswith("memory.backend was already resolved;")


def test_containers_are_collected_with_their_services():
    import weakref

    container = Container()
    container.register_factory(Store, lambda: container)
    container.resolve(Store)
    ref = weakref.ref(container)
    del container
    gc.collect()
    assert ref() is None


def test_renamed_provider_table():
    table = Container._RENAMED_PROVIDERS
    assert len(table) == 23
    assert list(table.items())[:2] == [("provider_registry", "provider"), ("tool_registry", "tool.registry")]
    assert table["memory_navigate_pipeline"] == "memory.pipelines.navigate"


@pytest.mark.parametrize(
    ("call", "fragment"),
    [
        (lambda c: c.resolve(), "missing 1 required positional argument: 'service_type'"),
        (lambda c: c.resolve(Store, bogus=1), "unexpected keyword argument 'bogus'"),
        (lambda c: c.resolve(Store, None, None, 1), "takes from 2 to 4 positional arguments but 5 were given"),
        (lambda c: c.resolve(Store, service_type=Store), "multiple values for argument 'service_type'"),
    ],
)
def test_resolve_argument_errors(container, call, fragment):
    container.singleton(Store, Store)
    with pytest.raises(TypeError, match=fragment):
        call(container)
    assert container.resolve(service_type=Store, scope=None, _stack=None) is container.resolve(Store)
    import inspect

    assert list(inspect.signature(Container.resolve).parameters) == ["self", "service_type", "scope", "_stack"]
