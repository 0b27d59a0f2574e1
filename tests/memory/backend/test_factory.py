"""Backend factory and memory backend registry."""
import sys
import types

import pytest

from quarlo.errors.memory import MemoryOperationError
from quarlo.memory import MemoryRegistry
from quarlo.memory.backend import InMemoryBackend, MemoryBackend
from quarlo.memory.backend.factory import (BUILTIN_BACKENDS, _TWIN_ABC_HINT, create_backend,
                                           resolve_backend_class)

from .test_backend import Minimal


class Custom(Minimal):
    def __init__(self, url=None, size=1):
        super().__init__()
        self.url, self.size = url, size


class NeedsClient(Minimal):
    def __init__(self, url=None):
        raise ImportError("fancy-client required: pip install fancy-client")


class Boom(Minimal):
    def __init__(self, url=None):
        raise RuntimeError("boom")


@pytest.fixture
def fake_module():
    mod = types.ModuleType("fake_backends")
    mod.Custom, mod.NeedsClient, mod.Boom, mod.NotAStore, mod.CONST = Custom, NeedsClient, Boom, dict, 3
    sys.modules["fake_backends"] = mod
    yield mod
    del sys.modules["fake_backends"]


def test_registry_lookup_and_errors():
    reg = MemoryRegistry()
    with pytest.raises(MemoryOperationError) as e:
        reg.get("x")
    assert (str(e.value), e.value.code, e.value.details) == ("Memory backend 'x' not found", "MEMORY_NOT_FOUND", {"name": "x"})
    reg.register("a", Custom)
    reg.register("b", Minimal)
    reg.register("a", Boom)
    assert reg.get("a") is Boom and reg.list() == ["a", "b"] and "b" in reg
    reg.unregister("zzz")
    reg.unregister("b")
    assert reg.list() == ["a"]
    reg.register("", object)
    assert reg.get("") is object


def test_resolution_order(fake_module):
    reg = MemoryRegistry()
    reg.register("sqlite", Custom)
    reg.register("mine", Custom)
    assert resolve_backend_class("memory", reg) is InMemoryBackend
    assert resolve_backend_class("mine", reg) is Custom
    assert resolve_backend_class("quarlo.memory.backend:InMemoryBackend") is InMemoryBackend
    assert resolve_backend_class("quarlo.memory.backend.InMemoryBackend") is InMemoryBackend
    assert resolve_backend_class("fake_backends:Custom") is Custom
    assert list(BUILTIN_BACKENDS) == ["memory", "sqlite", "redis", "postgres", "qdrant"]


@pytest.mark.parametrize("spec", ["mine", "", ":Custom", "fake_backends:", ".Custom", "no.such.module:X",
                                  "fake_backends:Missing"])
def test_unknown_specs(spec, fake_module):
    with pytest.raises(MemoryOperationError) as e:
        resolve_backend_class(spec)
    assert e.value.code == "MEMORY_BACKEND_UNKNOWN"
    assert e.value.details == {"spec": spec, "builtins": ["memory", "postgres", "qdrant", "redis", "sqlite"]}
    assert str(e.value).startswith(f"Unknown memory backend '{spec}'. Expected one of the builtin backends "
                                   "(memory, postgres, qdrant, redis, sqlite), a name registered")


@pytest.mark.parametrize("spec", ["fake_backends:NotAStore", "fake_backends:CONST"])
def test_invalid_specs(spec, fake_module):
    with pytest.raises(MemoryOperationError) as e:
        resolve_backend_class(spec)
    assert e.value.code == "MEMORY_BACKEND_INVALID" and str(e.value).endswith(_TWIN_ABC_HINT)
    assert "\u2014" in _TWIN_ABC_HINT and e.value.details["spec"] == spec


def test_create_backend(fake_module):
    assert type(create_backend("memory", url="ignored")) is InMemoryBackend
    reg = MemoryRegistry()
    reg.register("mine", Custom)
    made = create_backend("mine", url="u://x", options={"size": 3}, registry=reg)
    assert (made.url, made.size) == ("u://x", 3)
    assert create_backend("fake_backends.Custom", url="", options={"url": "opt"}).url == "opt"
    with pytest.raises(MemoryOperationError) as e:
        create_backend("fake_backends:Custom", url="u", options={"zzz": 1, "aaa": 2})
    assert e.value.code == "MEMORY_BACKEND_INVALID_OPTIONS"
    assert str(e.value).endswith("constructor rejected kwargs: aaa, url, zzz")
    assert isinstance(e.value.__cause__, TypeError) and e.value.details["kwargs_keys"] == ["aaa", "url", "zzz"]
    with pytest.raises(MemoryOperationError) as e:
        create_backend("memory", options={"x": 1})
    assert e.value.details["kwargs_keys"] == ["x"]
    with pytest.raises(MemoryOperationError) as e:
        create_backend("fake_backends:NeedsClient")
    assert e.value.code == "MEMORY_BACKEND_DEPENDENCY_MISSING"
    assert str(e.value) == "fancy-client required: pip install fancy-client"
    with pytest.raises(RuntimeError, match="boom"):
        create_backend("fake_backends:Boom")


def test_create_sqlite_passes_the_url_as_path(tmp_path):
    from quarlo.memory.backend.sqlite import SQLiteBackend
    made = create_backend("sqlite", url=str(tmp_path / "a.db"))
    assert type(made) is SQLiteBackend and made._path == str(tmp_path / "a.db")
    made = create_backend("sqlite", url=str(tmp_path / "a.db"), options={"path": str(tmp_path / "b.db")})
    assert made._path == str(tmp_path / "b.db")
    with pytest.raises(ValueError, match="max_cached_vectors"):
        create_backend("sqlite", options={"max_cached_vectors": -1})
    assert resolve_backend_class("sqlite", None) is SQLiteBackend


def _sqlite_subclasses():
    from quarlo.memory.backend.sqlite import SQLiteBackend

    class Plain(SQLiteBackend):
        pass

    class Forwards(SQLiteBackend):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)

    class Grandchild(Forwards):
        pass

    return {"Plain": Plain, "Forwards": Forwards, "Grandchild": Grandchild}


@pytest.mark.parametrize("name", ["Plain", "Forwards", "Grandchild"])
@pytest.mark.parametrize("form", [".", ":"], ids=["dotted", "colon"])
def test_a_class_path_to_a_builtins_subclass_takes_the_url_as_its_parent_does(fake_module, tmp_path, name, form):
    setattr(fake_module, name, _sqlite_subclasses()[name])
    made = create_backend(f"fake_backends{form}{name}", url=str(tmp_path / "a.db"))
    assert type(made).__name__ == name and made._path == str(tmp_path / "a.db")


def test_a_subclass_naming_url_itself_gets_it_and_one_of_the_in_memory_store_drops_it(fake_module, tmp_path):
    from quarlo.memory.backend.sqlite import SQLiteBackend

    class OwnUrl(SQLiteBackend):
        def __init__(self, url):
            super().__init__(path=url + ".db")

    class Scratch(InMemoryBackend):
        pass

    fake_module.OwnUrl, fake_module.Scratch = OwnUrl, Scratch
    assert create_backend("fake_backends.OwnUrl", url=str(tmp_path / "a"))._path == str(tmp_path / "a.db")
    assert type(create_backend("fake_backends.Scratch", url="ignored")) is Scratch
    reg = MemoryRegistry()
    reg.register("mine", _sqlite_subclasses()["Plain"])
    assert create_backend("mine", url=str(tmp_path / "r.db"), registry=reg)._path == str(tmp_path / "r.db")
