"""The foundation component base."""
import pytest

import quarlo.foundation.lifecycle as lifecycle
from quarlo.foundation.health import HealthReport
from quarlo.foundation.lifecycle import FoundationComponent, FoundationComponentState as S

HOOKS = ["on_initialize", "on_start", "on_stop", "on_dispose", "health_check"]


def make_class(skip=None):
    ns = {}
    for hook in HOOKS:
        if hook != skip:
            async def op(self):
                return HealthReport()
            ns[hook] = op
    return type("Store", (FoundationComponent,), ns)


def test_surface():
    assert lifecycle.__all__ == ["FoundationComponent", "FoundationComponentState"]
    assert [s.value for s in S] == ["created", "initializing", "ready", "running", "stopping", "stopped", "error",
                                    "disposing", "disposed"]


async def test_state_and_name():
    c = make_class()()
    assert c.state == S.CREATED and c.name == "Store"
    await c.transition_to(S.DISPOSED)
    await c.transition_to(S.RUNNING)
    assert c.state == S.RUNNING
    await c.transition_to(S.RUNNING)
    assert c.state == S.RUNNING
    d = make_class()()
    await d.transition_to(S.STOPPED)
    assert d.state == S.STOPPED
    with pytest.raises(AttributeError):
        d.state = S.READY
    assert isinstance(await d.health_check(), HealthReport)


@pytest.mark.parametrize("missing", HOOKS)
def test_missing_hook_cannot_be_instantiated(missing):
    with pytest.raises(TypeError, match=missing):
        make_class(skip=missing)()


def test_base_itself_is_abstract():
    with pytest.raises(TypeError):
        FoundationComponent()
