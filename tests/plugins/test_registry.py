from types import SimpleNamespace

import pytest

from quarlo.core.registry import Registry, RegistryError
from quarlo.plugins.base import Plugin
from quarlo.plugins.context import PluginContext
from quarlo.plugins.registration import Registrar, RegistrationStore
from quarlo.plugins.registry import PluginRegistry


class P(Plugin):
    def __init__(self, name):
        self._name = name

    @property
    def name(self):
        return self._name

    @property
    def version(self):
        return "0.1.0"


def test_registry_keeps_first_position_and_names_the_missing_one():
    r = PluginRegistry()
    assert isinstance(r, Registry) and r.list() == [] and "x" not in r
    a, b, c = P("a"), P("b"), P("own")
    r.register("a", a)
    r.register("other", c)
    r.register("a", b)
    assert r.list() == ["a", "other"] and r.get("a") is b and r.get("other") is c
    r.unregister("nope")
    r.unregister("a")
    r.register("a", a)
    assert r.list() == ["other", "a"]
    r.list().append("zz")
    assert "zz" not in r
    with pytest.raises(RegistryError) as info:
        r.get("own")
    assert info.value.message == "'own' is not registered" and info.value.code == "REGISTRY_ERROR"


def test_context_gives_back_what_it_was_given_and_reads_the_name_live():
    manifest = SimpleNamespace(name="demo_plugin")  # the context reads only `name`
    registrar = Registrar("demo_plugin", RegistrationStore())
    handles = [object(), {"k": 1}, None, object()]
    ctx = PluginContext(manifest, registrar, *handles, "2.0.0", "test")
    assert ctx.manifest is manifest and ctx.registrar is registrar
    assert [ctx.container, ctx.config, ctx.logger, ctx.eventbus] == handles
    assert ctx.config is handles[1] and ctx.logger is None
    assert (ctx.version, ctx.environment, ctx.name) == ("2.0.0", "test", "demo_plugin")
    manifest.name = "renamed_plugin"
    assert ctx.name == "renamed_plugin"
    with pytest.raises(AttributeError):
        ctx.version = "x"
    with pytest.raises(TypeError):
        PluginContext(manifest, registrar)
