import inspect

import pytest

import quarlo.agents as agents
from quarlo.agents import factory
from quarlo.agents.base import Agent
from quarlo.agents.registry import AgentRegistry
from quarlo.core.registry import Registry, RegistryError
from quarlo.errors.agent import AgentNotFoundError


class Echo(Agent):
    def __init__(self, prefix=">", **extra):
        self.prefix, self.extra = prefix, extra

    async def run(self, input, **kwargs):
        return self.prefix + input

    async def stream(self, input, **kwargs):
        yield self.prefix
        yield input


def test_package_surface():
    assert agents.__all__ == ["Agent", "AgentRegistry", "create"]
    assert agents.Agent is Agent and agents.AgentRegistry is AgentRegistry and agents.create is factory.create


@pytest.mark.parametrize("methods", [("run",), ("stream",), ()])
def test_an_incomplete_agent_cannot_be_built(methods):
    async def op(self, input, **kwargs):
        return None

    with pytest.raises(TypeError):
        type("Partial", (Agent,), {m: op for m in methods})()


async def test_agent_signatures_and_inherited_bodies():
    for name in ("run", "stream"):
        params = inspect.signature(getattr(Agent, name)).parameters
        assert list(params) == ["self", "input", "kwargs"]
        assert params["kwargs"].kind is inspect.Parameter.VAR_KEYWORD
        assert inspect.iscoroutinefunction(getattr(Agent, name))

    class Delegating(Agent):
        async def run(self, input, **kwargs):
            return await super().run(input, **kwargs)

        async def stream(self, input, **kwargs):
            return await super().stream(input)

    assert await Delegating().run("x", a=1) is None and await Delegating().stream("x") is None
    assert await Echo().run("hi") == ">hi"


def test_registry_get_raises_agent_not_found():
    reg = AgentRegistry()
    assert isinstance(reg, Registry) and bool(reg) and reg.list() == [] and "x" not in reg
    with pytest.raises(AgentNotFoundError) as info:
        reg.get("missing")
    err = info.value
    assert not isinstance(err, RegistryError)
    assert (str(err), err.code, err.details) == ("Agent 'missing' not found", "AGENT_NOT_FOUND", {"id": "missing"})
    reg.register("echo", Echo)
    reg.register("other", object)
    reg.register("echo", int)
    assert reg.list() == ["echo", "other"] and reg.get("echo") is int and reg.get("other") is object
    reg.unregister("echo")
    reg.unregister("never")
    with pytest.raises(AgentNotFoundError):
        reg.get("echo")


def test_create_with_a_given_registry_passes_options():
    reg = AgentRegistry()
    reg.register("echo", Echo)
    agent = factory.create("echo", reg, prefix="$", temperature=0.5)
    assert isinstance(agent, Echo) and agent.prefix == "$" and agent.extra == {"temperature": 0.5}
    assert factory.create("echo", registry=reg).prefix == ">"
    with pytest.raises(TypeError):
        reg.register("strict", type("Strict", (), {"__init__": lambda self: None}))
        factory.create("strict", reg, unknown=1)
    with pytest.raises(AgentNotFoundError) as info:
        factory.create("nope", AgentRegistry())
    assert info.value.details == {"id": "nope"}
    assert list(inspect.signature(factory.create).parameters) == ["name", "registry", "kwargs"]
    assert factory.create(name="echo", registry=reg, prefix="%").prefix == "%"


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "missing 1 required positional argument: 'name'"),
    (("echo", None, 3), {}, "takes from 1 to 2 positional arguments but 3 were given"),
    (("echo",), {"name": "x"}, "multiple values for argument 'name'"),
])
def test_create_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        factory.create(*args, **kwargs)


def test_default_registry_is_made_once_and_used_without_a_registry(monkeypatch):
    monkeypatch.setattr(factory, "_default_registry", None)
    with pytest.raises(AgentNotFoundError):
        factory.create("echo", None)
    default = factory._default_registry
    assert isinstance(default, AgentRegistry) and default.list() == []
    assert factory._get_default_registry() is default is factory._get_default_registry()
    default.register("echo", Echo)
    assert isinstance(factory.create("echo"), Echo)
    with pytest.raises(AgentNotFoundError):
        factory.create("echo", AgentRegistry())
