import pytest

from quarlo.core.registry import Registry, RegistryError
from quarlo.errors import ProviderError, ProviderNotFoundError
from quarlo.providers import factory, registry
from quarlo.providers.registry import ProviderRegistry


class Made:
    def __init__(self, **kw):
        self.kw = kw


class Strict:
    def __init__(self, api_key):
        self.api_key = api_key


def test_registry_lookup_failure_is_provider_not_found():
    r = ProviderRegistry()
    assert isinstance(r, Registry)
    with pytest.raises(ProviderNotFoundError) as info:
        r.get("nope")
    e = info.value
    assert isinstance(e, ProviderError)
    assert (str(e), e.code, e.details) == ("Provider 'nope' not found", "PROVIDER_NOT_FOUND", {"provider": "nope"})
    assert isinstance(e.__context__, RegistryError)
    r.register("x", Made)
    assert r.get("x") is Made and "x" in r and r.list() == ["x"]


def test_default_registry_is_shared():
    assert factory.default_registry() is factory.default_registry() is factory._get_default_registry()
    assert factory._default_registry is factory.default_registry()
    factory.register("test-made", Made)
    try:
        assert "test-made" in factory.default_registry()
        assert isinstance(factory.create("test-made"), Made)
    finally:
        factory.default_registry().unregister("test-made")


def test_create_passes_options_by_name_and_builds_new_instances():
    r = ProviderRegistry()
    factory.register("m", Made, registry=r)
    a = factory.create("m", registry=r, model="x")
    b = factory.create("m", registry=r, model="x")
    assert a.kw == {"model": "x"} and a is not b
    assert "m" not in factory.default_registry()
    with pytest.raises(ProviderNotFoundError, match="Provider 'm' not found"):
        factory.create("m")


def test_create_unknown_name_and_replacement():
    r = ProviderRegistry()
    with pytest.raises(ProviderNotFoundError) as info:
        factory.create("missing", registry=r)
    assert info.value.details == {"provider": "missing"}
    factory.register("p", Made, registry=r)
    factory.register("q", Made, registry=r)
    factory.register("p", Strict, registry=r)
    assert r.list() == ["p", "q"]
    with pytest.raises(TypeError):
        factory.create("p", registry=r, model="x")
    assert r.get("p") is Strict
    assert factory.create("p", registry=r, api_key="k").api_key == "k"


def test_registry_module_exports_the_class():
    assert registry.ProviderRegistry is ProviderRegistry
