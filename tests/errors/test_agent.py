import pytest

from quarlo.errors import agent
from quarlo.errors.base import QuarloError
from quarlo.errors.provider import ProviderError


def test_not_found_by_position_and_by_name():
    for err in (agent.AgentNotFoundError("bot"), agent.AgentNotFoundError(id="bot")):
        assert str(err) == "Agent 'bot' not found"
        assert err.code == "AGENT_NOT_FOUND"
        assert err.details == {"id": "bot"}


def test_empty_id_leaves_the_quotes_empty():
    assert str(agent.AgentNotFoundError("")) == "Agent '' not found"


@pytest.mark.parametrize(
    "name",
    ["AgentError", "AgentExecutionError", "AgentTimeoutError", "AgentMaxIterationsError", "AgentCancellationError"],
)
def test_classes_without_own_constructor_take_the_root_arguments(name):
    cls = getattr(agent, name)
    err = cls("m")
    assert (err.code, err.details, str(err)) == ("UNKNOWN_ERROR", {}, "m")
    assert cls("m", code="C", details={"k": 1}).code == "C"
    assert type(err).__name__ == name


def test_hierarchy():
    members = [
        agent.AgentNotFoundError,
        agent.AgentExecutionError,
        agent.AgentTimeoutError,
        agent.AgentMaxIterationsError,
        agent.AgentCancellationError,
    ]
    for cls in members:
        assert issubclass(cls, agent.AgentError)
        assert issubclass(cls, QuarloError)
        assert not issubclass(cls, ProviderError)
    assert agent.AgentError.__bases__ == (QuarloError,)
