"""The container, scopes, the lifecycle manager and the module manager keep their state in the
object: nothing lives in the instance dict, the private names read the very objects (changed in
place, never rebound), the public ones stay writable, subclasses keep working and cycles through the
state are collected."""
import gc
import weakref

import pytest

from quarlo.core.container import Container
from quarlo.core.lifecycle import LifecycleManager, LifecycleState
from quarlo.core.module import Module, ModuleManager
from quarlo.core.scope import Scope


class Store:
    pass


class Named(Module):
    def __init__(self, name, back=None):
        self._name, self.back = name, back

    def name(self):
        return self._name

    def register(self, container):
        pass

    def configure(self, config):
        pass


READ_ONLY = [
    (Container, ("_custom_services", "_aliases", "_factories", "_root_scope", "_providers")),
    (lambda: Scope("app"), ("_parent", "_cache")),
    (LifecycleManager, ("_hooks",)),
    (ModuleManager, ("_modules",)),
]


@pytest.mark.parametrize(("make", "names"), READ_ONLY, ids=["Container", "Scope", "LifecycleManager", "ModuleManager"])
def test_state_lives_in_the_object_and_private_names_are_read_only(make, names):
    obj = make()
    assert vars(obj) == {}
    for name in names:
        before = getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
        assert getattr(obj, name) is before  # the very object, each time


def test_container_tables_are_changed_in_place_and_the_flag_is_writable():
    container = Container()
    container.singleton(Store, Store)
    container.alias("store", Store)
    assert vars(container) == {} and "Store" in container._custom_services and container._aliases == {"store": "Store"}
    container._factories["Made"] = {"factory": lambda: "made", "lifetime": "transient", "cache": None}
    assert container.resolve("Made") == "made" and container._has_registered_service("Made")
    del container._custom_services["Store"]
    assert not container._has_registered_service("Store")
    assert container.create_scope()._parent is container._root_scope
    assert container.logger is container._providers.logger
    container._memory_backend_resolved = 1
    assert container._memory_backend_resolved is True
    container._memory_backend_resolved = False
    assert container._memory_backend_resolved is False


def test_a_container_subclass_with_its_own_init_keeps_its_own_attributes_apart():
    class Labelled(Container):
        def __init__(self, label):
            super().__init__()
            self.label = label

    c = Labelled("a")
    c.singleton(Store, Store)
    assert vars(c) == {"label": "a"} and isinstance(c.resolve(Store), Store) and c._custom_services["Store"]


def test_scope_name_stays_public_and_writable():
    scope = Scope("app")
    scope.name = "renamed"
    assert scope.name == "renamed" and vars(scope) == {}
    assert scope.create_child_scope("c")._parent is scope


def cycle_through_container():
    container = Container()
    container.register_factory(Store, lambda: container)
    container.resolve(Store)
    return container


def cycle_through_lifecycle():
    manager = LifecycleManager()
    manager.on(LifecycleState.READY, lambda old, new: manager)
    return manager


def cycle_through_modules():
    manager = ModuleManager()
    manager.register(Named("m", back=manager))
    return manager


def cycle_through_scope():
    scope = Scope("app")
    scope.cache(Store, scope)
    return scope


@pytest.mark.parametrize("make", [cycle_through_container, cycle_through_lifecycle, cycle_through_modules,
                                  cycle_through_scope])
def test_cycles_through_the_state_are_collected(make):
    ref = weakref.ref(make())
    gc.collect()
    assert ref() is None


async def test_lifecycle_and_module_state_still_drive_their_operations():
    seen = []
    manager = LifecycleManager()
    manager.on(LifecycleState.READY, lambda old, new: seen.append(new))
    manager._hooks[LifecycleState.RUNNING].append(lambda old, new: seen.append(new))
    await manager.start()
    assert seen == [LifecycleState.READY, LifecycleState.RUNNING]
    modules = ModuleManager()
    modules.register(Named("b"))
    modules._modules["a"] = Named("a")
    assert modules.list_modules() == ["b", "a"] and modules.get("a") is modules._modules["a"]
