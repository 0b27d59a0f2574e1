import pytest

from quarlo.core.registry import Registry, RegistryError
from quarlo.errors.base import QuarloError


def test_new_registry_is_empty():
    reg = Registry()
    assert reg.list() == []
    assert "a" not in reg
    with pytest.raises(RegistryError) as info:
        reg.get("")
    assert str(info.value) == "'' is not registered"
    assert info.value.code == "REGISTRY_ERROR"
    assert info.value.details == {"message": "'' is not registered"}


def test_replacing_keeps_the_place_and_re_registering_after_removal_moves_to_the_end():
    reg = Registry()
    reg.register("A", 1)
    reg.register("B", 2)
    reg.register("A", 3)
    assert reg.list() == ["A", "B"]
    assert reg.get("A") == 3
    reg.unregister("A")
    reg.register("A", 4)
    assert reg.list() == ["B", "A"]


def test_unregister_of_an_absent_name_is_ignored():
    reg = Registry()
    reg.register("a", 1)
    reg.unregister("missing")
    reg.unregister("a")
    reg.unregister("a")
    assert reg.list() == []


@pytest.mark.parametrize("item", [None, 0, False, "", []])
def test_falsy_items_are_present(item):
    reg = Registry()
    reg.register("x", item)
    assert "x" in reg
    assert reg.get("x") is item


def test_names_are_case_sensitive_and_lists_are_snapshots():
    reg = Registry()
    reg.register("Tool", 1)
    reg.register("tool", 2)
    names = reg.list()
    reg.unregister("Tool")
    names.append("extra")
    assert names == ["Tool", "tool", "extra"]
    assert reg.list() == ["tool"]


def test_registry_error_defaults():
    err = RegistryError()
    assert (err.message, err.code, err.details) == (
        "Registry operation failed", "REGISTRY_ERROR", {"message": "Registry operation failed"})
    assert RegistryError(message="m").details == {"message": "m"}
    assert issubclass(RegistryError, QuarloError)


class NotFound(QuarloError):
    pass


class ToolRegistry(Registry[object]):
    """A derived registry in the way the system's own registries are built."""

    def __init__(self):
        super().__init__()
        self.descriptions = {}

    def get(self, name):
        try:
            return super().get(name)
        except RegistryError:
            raise NotFound(f"Tool '{name}' not found") from None

    def describe(self, name, description):
        if name not in self._items:
            self._items[name] = None
        self.descriptions[name] = description


def test_derived_registry_shares_the_one_items_dict():
    reg = ToolRegistry()
    reg.describe("calc", "adds")
    assert reg.list() == ["calc"]
    assert "calc" in reg
    assert reg.get("calc") is None
    with pytest.raises(NotFound):
        reg.get("other")
    reg.unregister("calc")
    assert reg._items == {}


def test_collected_when_an_item_refers_back_to_its_registry():
    import gc
    import weakref

    class Item:
        pass

    reg = Registry()
    item = Item()
    item.registry = reg
    reg.register("self", item)
    ref = weakref.ref(item)
    del reg, item
    gc.collect()
    assert ref() is None


def test_items_live_in_the_typed_state_not_in_an_instance_dict():
    reg = Registry()
    reg.register("a", 1)
    assert not hasattr(reg, "__dict__")
    assert reg._items is reg._items and reg._items == {"a": 1}
    with pytest.raises(AttributeError):
        reg._items = {}
    with pytest.raises(AttributeError):
        reg._qo_state
    # The methods of Registry check the object they are given.
    with pytest.raises(TypeError, match="does not apply to a 'object' object"):
        Registry.get(object(), "a")


def test_a_python_subclass_with_its_own_init_and_attributes():
    class Named(Registry):
        def __init__(self, label):
            super().__init__()
            self.label = label

    reg = Named("n")
    reg.register("a", 1)
    assert (reg.label, reg.list(), reg.get("a"), reg._items) == ("n", ["a"], 1, {"a": 1})
    # __init__ again starts a new, empty registry.
    Named.__init__(reg, "m")
    assert (reg.label, reg.list()) == ("m", [])


def test_a_subclass_that_skips_the_base_init_fails_clearly():
    class Forgetful(Registry):
        def __init__(self):
            self.ready = True

    reg = Forgetful()
    for call in (lambda: reg.register("a", 1), lambda: reg.get("a"), lambda: "a" in reg, reg.list,
                 lambda: reg._items):
        with pytest.raises(TypeError, match=r"Forgetful instance is not initialised \(its __init__ was not called\)"):
            call()


def test_tool_registry_keeps_both_states():
    from quarlo.tools.registry import ToolRegistry

    class Calc:
        pass

    reg = ToolRegistry()
    assert isinstance(reg, Registry)
    reg.register("calc", Calc)
    reg.disable("calc")
    assert reg.get("calc") is Calc and reg.has("calc") and "calc" in reg
    assert reg._items == {"calc": Calc} and not reg.is_enabled("calc")
    reg.unregister("calc")
    assert not reg.has("calc") and not reg.is_enabled("calc")


@pytest.mark.parametrize("args, message", [
    ((), "register() missing 2 required positional arguments: 'name' and 'item'"),
    (("a", 1, 2), "register() takes 3 positional arguments but 4 were given"),
])
def test_argument_errors_read_as_python_s(args, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        Registry().register(*args)
