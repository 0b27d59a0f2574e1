"""TestContainer's overrides and FakeCache's store live in the object, read through read-only
properties that give the very dict; cycles through them are collected; a subclass that skips
__init__ is told so."""
import gc
import weakref

import pytest

from quarlo.testing.container import TestContainer
from quarlo.testing.fakes import FakeCache


class Clock:
    pass


class Probe:
    pass


@pytest.mark.parametrize(("make", "name"), [(TestContainer, "_overrides"), (FakeCache, "_store")])
def test_private_state_is_read_only_and_the_very_dict(make, name):
    obj = make()
    assert getattr(obj, name) == {} and getattr(obj, name) is getattr(obj, name)
    with pytest.raises(AttributeError):
        setattr(obj, name, {})
    assert getattr(obj, "__dict__", {}) == {}


def test_state_drives_the_operations():
    tc = TestContainer()
    tc.override(Clock, lambda: "fake")
    assert tc._overrides[Clock]() == "fake" and tc.resolve(Clock) == "fake"
    cache = FakeCache()
    cache.set("k", 1)
    assert cache._store == {"k": 1}
    cache._store["j"] = 2
    assert cache.get("j") == 2
    cache.delete("j")
    cache.delete("j")
    assert cache._store == {"k": 1}


def test_cycles_through_the_state_are_collected():
    tc = TestContainer()
    tc.override(Clock, lambda: tc)
    probe = Probe()
    cache = FakeCache()
    cache.set("self", cache)
    cache.set("probe", probe)
    refs = [weakref.ref(tc), weakref.ref(probe)]
    del tc, cache, probe
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_a_fake_cache_subclass_that_skips_init_is_told_so():
    class Skipping(FakeCache):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="not initialised"):
        Skipping().get("k")
