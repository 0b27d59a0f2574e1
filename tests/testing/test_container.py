"""TestContainer: per-class overrides and fakes, also for injected constructor parameters."""
import pytest

import quarlo.testing
from quarlo.core.container import Container
from quarlo.core.errors import ServiceNotFoundError
from quarlo.testing.container import TestContainer


class Clock:
    pass


class FakeClock:
    pass


class SubClock(Clock):
    pass


class Service:
    def __init__(self, clock: Clock):
        self.clock = clock


@pytest.fixture
def tc():
    return TestContainer()


def test_surface():
    assert quarlo.testing.__all__ == ["container", "fakes"]
    namespace = {}
    exec("from quarlo.testing import *", namespace)
    assert namespace["container"] is quarlo.testing.container and "TestContainer" not in namespace
    assert issubclass(TestContainer, Container) and TestContainer.__test__ is False
    assert TestContainer()._overrides == {}


def test_fakes_build_a_new_instance_each_time_and_overrides_return_what_the_factory_gives(tc):
    tc.fake(Clock, FakeClock)
    first, second = tc.resolve(Clock), tc.resolve(Clock)
    assert type(first) is FakeClock and first is not second
    one = object()
    tc.override(Clock, lambda: one)
    assert tc.resolve(Clock) is one and tc.resolve(Clock) is one


def test_an_override_beats_a_singleton_already_built(tc):
    tc.singleton(Clock, Clock)
    built = tc.resolve(Clock)
    assert tc.resolve("Clock") is built
    tc.fake(Clock, FakeClock)
    assert type(tc.resolve(Clock)) is FakeClock and type(tc.resolve("Clock")) is FakeClock


def test_names_reach_overrides_only_through_registrations(tc):
    tc.fake(Clock, FakeClock)
    with pytest.raises(ServiceNotFoundError, match="^Service 'Clock' not found$"):
        tc.resolve("Clock")
    tc.override("Clock", lambda: "never")
    tc.transient(Clock, Clock)
    assert type(tc.resolve("Clock")) is FakeClock


def test_a_base_override_does_not_cover_a_subclass(tc):
    tc.transient(SubClock, SubClock)
    tc.fake(Clock, FakeClock)
    assert type(tc.resolve(SubClock)) is SubClock


def test_injected_parameters_get_the_override_directly_and_lazily(tc):
    tc.transient(Clock, Clock)
    tc.transient(Service, Service)
    tc.fake(Clock, FakeClock)
    assert type(tc.resolve(Service).clock) is FakeClock
    assert type(tc.resolve_lazy(Service)().clock) is FakeClock


def test_factory_errors_propagate_at_resolution(tc):
    class NeedsArgs:
        def __init__(self, x):
            pass

    tc.fake(Clock, NeedsArgs)
    with pytest.raises(TypeError):
        tc.resolve(Clock)


def test_create_test_scope(tc):
    a, b = tc.create_test_scope(), tc.create_test_scope("other")
    assert a.name == "test_request" and a._parent is tc._root_scope and b.name == "other" and a is not b
