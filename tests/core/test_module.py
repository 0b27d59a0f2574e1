import pytest

from quarlo.core.module import Module, ModuleManager


class Mod(Module):
    def __init__(self, name, deps=(), log=None):
        self._name = name
        self._deps = list(deps)
        self.log = log if log is not None else []

    def name(self):
        return self._name

    def dependencies(self):
        return self._deps

    def register(self, container):
        self.log.append(("register", self._name, container))

    def configure(self, config):
        self.log.append(("configure", self._name, config))


def manager_of(*modules):
    m = ModuleManager()
    for module in modules:
        m.register(module)
    return m


def test_abstract_operations_must_be_defined():
    with pytest.raises(TypeError, match="abstract"):
        Module()

    class Partial(Module):
        def name(self):
            return "p"

    with pytest.raises(TypeError, match="configure.*register"):
        Partial()
    assert Mod("m").dependencies() == []
    base_deps = Module.dependencies(Mod("m"))
    assert base_deps == [] and base_deps is not Module.dependencies(Mod("m"))


def test_empty_manager():
    m = ModuleManager()
    assert (m.list_modules(), m.get_registration_order()) == ([], [])
    m.register_all(object())
    m.configure_all(object(), {})
    assert m.get("x") is None


@pytest.mark.parametrize(
    "modules, order",
    [
        ([("C", []), ("B", []), ("A", [])], ["C", "B", "A"]),
        ([("A", ["B"]), ("B", [])], ["B", "A"]),
        ([("D", ["B", "C"]), ("C", ["A"]), ("B", ["A"]), ("A", [])], ["A", "B", "C", "D"]),
        ([("A", ["B"]), ("B", ["A"])], ["B", "A"]),
        ([("B", ["A"]), ("A", ["B"])], ["A", "B"]),
        ([("A", ["A"])], ["A"]),
        ([("A", ["B", "B"]), ("B", [])], ["B", "A"]),
        ([("A", ["X"])], ["X", "A"]),
    ],
)
def test_registration_order(modules, order):
    m = manager_of(*(Mod(name, deps) for name, deps in modules))
    assert m.get_registration_order() == order


def test_long_dependency_chain_does_not_exhaust_the_stack():
    n = 5000
    m = manager_of(*(Mod(f"m{i}", [f"m{i + 1}"] if i + 1 < n else []) for i in range(n)))
    assert m.get_registration_order() == [f"m{i}" for i in reversed(range(n))]


def test_register_all_calls_in_dependency_order_with_the_same_container():
    log = []
    container = object()
    m = manager_of(Mod("A", ["B"], log), Mod("B", [], log))
    m.register_all(container)
    assert log == [("register", "B", container), ("register", "A", container)]


def test_missing_dependency_stops_the_pass_with_a_key_error():
    log = []
    m = manager_of(Mod("Z", [], log), Mod("A", ["X"], log))
    with pytest.raises(KeyError) as info:
        m.register_all("container")
    assert info.value.args == ("X",)
    assert log == [("register", "Z", "container")]
    assert m.list_modules() == ["Z", "A"]


def test_a_later_module_of_the_same_name_replaces_the_first_in_its_place():
    m1, other, m2 = Mod("M", [], []), Mod("other", [], []), Mod("M", [], [])
    m = manager_of(m1, other, m2)
    assert m.list_modules() == ["M", "other"]
    assert m.get("M") is m2
    m.register_all(None)
    assert (m1.log, m2.log, other.log) == ([], [("register", "M", None)], [("register", "other", None)])


def test_configure_all_passes_the_configuration_only():
    log = []
    m = manager_of(Mod("A", [], log))
    config = {"k": 1}
    m.configure_all("container", config)
    assert log == [("configure", "A", config)]
    assert log[0][2] is config


def test_errors_of_a_module_pass_out_unchanged():
    class Broken(Mod):
        def register(self, container):
            raise RuntimeError("broken module")

    log = []
    m = manager_of(Mod("A", [], log), Broken("B", [], log), Mod("C", [], log))
    with pytest.raises(RuntimeError, match="broken module"):
        m.register_all(None)
    assert [entry[1] for entry in log] == ["A"]

    class Nameless(Mod):
        def name(self):
            raise ValueError("no name")

    with pytest.raises(ValueError):
        m.register(Nameless("x"))
    assert m.list_modules() == ["A", "B", "C"]
