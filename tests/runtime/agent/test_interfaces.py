import inspect

import pytest

from quarlo.runtime.agent import interfaces as I
from quarlo.runtime.agent.contracts import AgentContext


MEMBERS = {
    "AgentRuntimeInterface": ["execute", "stream", "get", "all", "health_check"],
    "AgentLoop": ["name", "execute", "stream"],
    "ConversationManager": ["get_history", "add_message", "reset"],
    "AgentPlanner": ["name", "plan"],
    "AgentEvaluator": ["name", "evaluate"],
    "AgentReflector": ["name", "reflect"],
    "SwarmCoordinator": ["name", "coordinate"],
}


@pytest.mark.parametrize("iface", sorted(MEMBERS))
def test_every_member_is_abstract(iface):
    cls = getattr(I, iface)
    assert cls.__abstractmethods__ == frozenset(MEMBERS[iface])
    for left_out in MEMBERS[iface]:
        body = {m: (lambda self, *a, **k: None) for m in MEMBERS[iface] if m != left_out}
        with pytest.raises(TypeError, match=left_out):
            type("Partial", (cls,), body)()


def test_kinds_signatures_and_super_calls():
    assert inspect.iscoroutinefunction(I.AgentLoop.execute)
    assert not inspect.iscoroutinefunction(I.AgentLoop.stream)
    assert str(inspect.signature(I.ConversationManager.get_history)) == "(self, conversation_id: 'str', limit: 'int' = 50)"
    assert inspect.signature(I.AgentRuntimeInterface.all).parameters["type"].default is None

    class Loop(I.AgentLoop):
        name = "x"

        async def execute(self, request, context):
            return await super().execute(request, context)

        def stream(self, request, context):
            return super().stream(request, context)

    import asyncio
    assert asyncio.run(Loop().execute(None, AgentContext("c"))) is None
    assert Loop().stream(None, None) is None
