import asyncio

import pytest
from collab_scripted import Script, leftover_tasks, settle

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderUsage
from quarlo.runtime.agent import AgentContext, AgentRequest, AgentRuntime, AgentStatus, AgentUsage, SwarmCoordinator
from quarlo.swarm import coordinator as coordinator_module
from quarlo.swarm.collaboration import InMemoryCollaborationEngine
from quarlo.swarm.coordinator import SwarmCoordinatorImpl
from quarlo.swarm.types.enums import CollaborationStrategyType
from quarlo.swarm.types.models import CollaborationResult


class FixedEngine:
    """A collaboration engine stand-in answering with one prepared result and recording its calls."""

    def __init__(self, result):
        self.result = result
        self.calls = []

    async def collaborate(self, request, *, tenant=None):
        self.calls.append((request, tenant))
        return self.result


def result(status="completed", output=None, **metadata):
    return CollaborationResult(request_id="r", status=status, output={} if output is None else output,
                               metadata=metadata)


AB = {"contributions": {"a": {"output": "yes", "cost": 0.25, "usage": {"total_tokens": 100}},
                        "b": {"output": "no", "cost": 0.5, "usage": {"total_tokens": 40}}}}


async def coordinate(res, agents=("a", "b"), context=None):
    engine = FixedEngine(res)
    r = await SwarmCoordinatorImpl(engine).coordinate(list(agents), "task", context or AgentContext("c"))
    return r, engine


def test_shape():
    co = SwarmCoordinatorImpl(FixedEngine(None))
    assert isinstance(co, SwarmCoordinator) and co.name == "swarm" and co._collaboration.result is None


async def test_completed_collaboration():
    r, engine = await coordinate(result(output=AB))
    assert (r.output, r.cost, r.status, r.iterations, r.calls, r.name, r.type) == (
        "a: yes\nb: no", 0.75, AgentStatus.COMPLETED, 1, [], "swarm", "swarm")
    assert r.usage == AgentUsage(total_tokens=140)
    assert r.metadata == {"participants": ["a", "b"], "status": "completed", "tenant": None}
    request, tenant = engine.calls[0]
    assert (request.request_id, request.strategy, request.participants, request.task, request.metadata,
            request.organization_id, tenant) == ("swarm", CollaborationStrategyType.PEER_TO_PEER, ["a", "b"],
                                                 {"input": "task"}, {}, "", None)


@pytest.mark.parametrize("status, metadata, agent_status, output, meta_keys", [
    ("partial", {}, AgentStatus.COMPLETED, "a: yes\nb: no", ["participants", "status", "tenant"]),
    ("partial", {"error": "half"}, AgentStatus.COMPLETED, "a: yes\nb: no", ["participants", "status", "tenant", "error"]),
    ("failed", {}, AgentStatus.ERROR, "a: yes\nb: no", ["participants", "status", "tenant"]),
    ("weird", {}, AgentStatus.ERROR, "a: yes\nb: no", ["participants", "status", "tenant"]),
])
async def test_status_mapping(status, metadata, agent_status, output, meta_keys):
    r, _ = await coordinate(result(status, AB, **metadata))
    assert (r.status, r.output, list(r.metadata)) == (agent_status, output, meta_keys)
    assert r.metadata["status"] == status


async def test_failed_collaborations():
    r, _ = await coordinate(result("failed", error="no participant executor configured"))
    assert (r.output, r.status, r.cost, r.usage) == (
        "no participant executor configured", AgentStatus.ERROR, 0.0, AgentUsage())
    assert list(r.metadata) == ["participants", "status", "tenant", "error"] and r.metadata["status"] == "failed"
    r, _ = await coordinate(result("failed", error=""))
    assert r.output == "{}" and "error" not in r.metadata


@pytest.mark.parametrize("request_id, metadata, expect_id, expect_tenant", [
    (None, {}, "swarm", None), ("", {"tenant": "acme"}, "", "acme"), ("rid", {"tenant": 42}, "rid", None),
    ("rid", {"tenant": ""}, "rid", ""),
])
async def test_request_id_and_tenant(request_id, metadata, expect_id, expect_tenant):
    ctx = AgentContext("c", request_id=request_id, metadata=metadata)
    r, engine = await coordinate(result(output=AB), context=ctx)
    request, tenant = engine.calls[0]
    assert (request.request_id, tenant, r.metadata["tenant"]) == (expect_id, expect_tenant, expect_tenant)
    assert ctx.metadata == metadata and ctx.request_id == request_id


@pytest.mark.parametrize("output, cost, tokens", [
    ({"cost": True, "usage": {"total_tokens": True}}, 0.0, 0),
    ({"cost": 2, "usage": {"total_tokens": 7.0}}, 2.0, 0),
    ({"cost": "0.5", "usage": "lots"}, 0.0, 0),
    ({"contributions": {"a": {"output": {"cost": 1.5, "usage": {"total_tokens": 3}}}}}, 1.5, 3),
    ({"x": [({"cost": 1, "usage": {"total_tokens": 2, "prompt_tokens": 9}},)]}, 1.0, 2),
    ({"cost": 10 ** 400}, 0.0, 0),
])
def test_aggregate_spend(output, cost, tokens):
    got_cost, usage = coordinator_module._aggregate_spend(output)
    assert (got_cost, usage.total_tokens, usage.total_input_tokens) == (cost, tokens, 0)
    assert isinstance(got_cost, float)


def test_aggregate_spend_identity():
    usage = {"total_tokens": 5}
    shared = {"cost": 1.0, "usage": usage}
    out = {"contributions": {"a": shared, "b": shared, "c": {"usage": usage}, "d": {"usage": usage}}}
    out["loop"] = out
    cost, u = coordinator_module._aggregate_spend(out)
    assert (cost, u.total_tokens) == (1.0, 15)


@pytest.mark.parametrize("output, error, text", [
    ({"contributions": {"c": "done"}}, None, "c: done"),
    ({"contributions": {"c": {"x": 1}}}, None, "c: None"),
    ({"contributions": {"c": {"output": ""}}}, None, "c: "),
    ({"contributions": {"c": {"output": 3}}}, "err", "c: 3"),
    ({"contributions": {}, "output": "fallback"}, None, "fallback"),
    ({"contributions": "x", "output": True}, None, "True"),
    ({"contributions": {}}, None, "{'contributions': {}}"),
    ("plain", None, "plain"),
    (None, None, "None"),
    ({"output": "o"}, "bad", "bad"),
    ({"output": "o"}, "", "o"),
])
def test_render_output(output, error, text):
    assert coordinator_module._render_output(output, error) == text


async def test_engine_exceptions_pass_through():
    class Raising:
        async def collaborate(self, request, *, tenant=None):
            raise LookupError("engine down")

    with pytest.raises(LookupError):
        await SwarmCoordinatorImpl(Raising()).coordinate(["a"], "t", AgentContext("c"))


async def test_with_the_engine_partial_and_cancellation():
    ex = Script(answers={"b": {"output": "nope", "status": "failed", "error": "b broke"}})
    co = SwarmCoordinatorImpl(InMemoryCollaborationEngine(ex))
    r = await co.coordinate(["a", "b"], "go", AgentContext("c", request_id="rq", metadata={"tenant": "acme"}))
    assert (r.status, r.output, r.metadata["status"]) == (AgentStatus.COMPLETED, "a: a!\nb: nope", "partial")
    assert ex.inputs[0] == {"input": "go", "_swarm_run_id": "rq", "_swarm_tenant": "acme"}
    assert await co._collaboration.get_status("rq", tenant="acme") == "partial"
    gate = asyncio.Event()
    ex = Script(gates={"a": gate})
    engine = InMemoryCollaborationEngine(ex)
    task = asyncio.ensure_future(SwarmCoordinatorImpl(engine).coordinate(["a"], "go", AgentContext("c")))
    await settle()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await settle()
    assert ex.cancelled == ["a"] and leftover_tasks() == set()


# ---- the agent runtime's swarm loop, end to end ------------------------------------------------------

class Scripted(LLMProvider):
    """Answers each chat or conversation with a text naming the participant found in the last user message."""

    def __init__(self):
        self.prompts = []

    @property
    def name(self):
        return "scripted"

    async def chat(self, messages, **kw):
        text = messages[-1].content if hasattr(messages[-1], "content") else messages[-1]["content"]
        self.prompts.append(text)
        who = text.split(":", 1)[0]
        return ProviderResponse(text=f"{who} agrees", tool_calls=None, usage=ProviderUsage(2, 3, 5))

    async def conversation(self, messages, **kw):
        return (await self.chat(messages)).text

    async def complete(self, prompt, **kw):
        raise AssertionError("not used")

    def stream(self, prompt, **kw):
        raise AssertionError("not used")

    async def embed(self, text):
        return [0.0]


async def test_swarm_loop_end_to_end():
    provider = Scripted()
    agents = AgentRuntime(provider=provider)
    seen, tokens = [], []

    async def executor(participant, task_input):
        seen.append((participant, task_input["_swarm_run_id"], task_input["_swarm_tenant"]))
        r = await agents.execute(AgentRequest("chat", f"{participant}: {task_input['input']}",
                                              conversation_id=f"{task_input['_swarm_run_id']}:{participant}"))
        tokens.append(r.usage.total_tokens)
        return {"output": r.output, "status": r.status.value, "cost": 0.125,
                "usage": {"total_tokens": r.usage.total_tokens}}

    engine = InMemoryCollaborationEngine(executor)
    runtime = AgentRuntime(provider=provider, coordinator=SwarmCoordinatorImpl(engine))
    r = await runtime.execute(AgentRequest("swarm", "ship it?", metadata={"participants": ["alpha", "beta"],
                                                                            "tenant": "acme"}))
    assert r.status == AgentStatus.COMPLETED
    assert r.output == "alpha: alpha agrees\nbeta: beta agrees"
    assert r.cost == 0.25 and r.usage.total_tokens == sum(tokens)
    run_id = seen[0][1]
    assert run_id.startswith("swarm-") and {s[2] for s in seen} == {"acme"}
    assert sorted(s[0] for s in seen) == ["alpha", "beta"]
    assert r.metadata == {"participants": ["alpha", "beta"], "status": "completed", "tenant": "acme"}
    assert await engine.get_status(run_id, tenant="acme") == "completed"
    assert sorted(provider.prompts) == ["alpha: ship it?", "beta: ship it?"]
