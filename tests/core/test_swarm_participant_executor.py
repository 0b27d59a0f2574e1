"""The container's swarm participant executor: conversation ids, task rendering and one turn as a delegation."""
import asyncio
import datetime
import inspect
import json
import math
import uuid

import pytest

import quarlo.core.container as module
from quarlo.core.container import Container
from quarlo.organization.types.enums import DelegationStatus
from quarlo.organization.types.models import DelegationRequest, DelegationResult


def reference_render(task_input):
    """The rendering in plain Python, as json.dumps writes it."""
    base = task_input.get("input")
    extras = {k: v for k, v in task_input.items() if k != "input"}
    if not extras:
        return json.dumps(task_input, default=str) if base is None else str(base)
    text = json.dumps(extras, indent=2, default=str)
    return text if base is None else f"{base}\n\nContext from the collaboration so far:\n{text}"


class Odd:
    def __str__(self):
        return "odd \u00e9"


RENDER_CASES = [
    {},
    {"input": "hello"},
    {"input": None},
    {"input": 3.5},
    {"input": "x", "round": 2},
    {"input": None, "a": [1, 2, {"b": None}], "c": {}},
    {"input": "q\u00e9", "draft": "\u00e9\U0001F600\ud800 tab\t nul\x00", "z": [], "nested": {"k": [True, False]}},
    {"input": "n", "nan": math.nan, "inf": math.inf, "ninf": -math.inf, "f": 0.1, "big": 10**30, "neg": -0.0},
    {"input": "d", "when": datetime.date(2026, 1, 2), "set": {1}, "obj": Odd(), "bytes": b"\xff"},
    {"only": {"deep": {"deeper": [1, [2, [3]]]}}},
    {"input": "k", 5: "int key", 2.5: "float key", True: "bool key", None: "none key"},
]


@pytest.mark.parametrize("task_input", RENDER_CASES)
def test_rendering_matches_json_dumps_byte_for_byte(task_input):
    assert module._render_participant_task(task_input) == reference_render(task_input)


def test_rendering_examples_and_key_errors():
    assert module._render_participant_task({"input": "go", "round": 2}) == \
        'go\n\nContext from the collaboration so far:\n{\n  "round": 2\n}'
    assert module._render_participant_task({}) == "{}"
    assert module._render_participant_task({"input": None}) == '{"input": null}'
    with pytest.raises(TypeError):
        module._render_participant_task({"input": "x", (1, 2): "tuple key"})


@pytest.mark.parametrize("tenant, run_id, participant, expected", [
    (None, "r1", "agent", "swarm:-:r1:agent"),
    ("", "r1", "agent", "swarm:n:r1:agent"),
    ("-", "r1", "agent", "swarm:n-:r1:agent"),
    ("t:1", "r:2", "a:b", "swarm:nt%3A1:r%3A2:a%3Ab"),
    ("t%", "r", "a%3Ab", "swarm:nt%25:r:a%253Ab"),
    ("\u00e9\ud800", "r", "p", "swarm:n\u00e9\ud800:r:p"),
])
def test_conversation_ids_escape_every_field(tenant, run_id, participant, expected):
    made = module._swarm_conversation_id(tenant=tenant, run_id=run_id, participant=participant)
    assert made == expected and len(made.split(":")) == 4


@pytest.mark.parametrize("kwargs, name", [
    ({"tenant": None, "run_id": "r", "participant": 5}, "participant"),
    ({"tenant": 7, "run_id": "r", "participant": "p"}, "tenant"),
    ({"tenant": None, "run_id": b"r", "participant": "p"}, "run_id"),
])
def test_conversation_id_parts_must_be_text(kwargs, name):
    with pytest.raises(TypeError, match=name):
        module._swarm_conversation_id(**kwargs)
    with pytest.raises(TypeError):
        module._swarm_conversation_id(None, "r", "p")  # keyword-only


class ScriptedEngine:
    """A delegation engine that records requests and answers from a script."""

    def __init__(self, output=None, status=DelegationStatus.COMPLETED, error=None):
        self.requests = []
        self.output = {"output": "done", "iterations": 2, "cost": 0.5, "usage": {"chat_tokens": 3}} \
            if output is None else output
        self.status, self.error = status, error

    async def delegate(self, request):
        self.requests.append(request)
        await asyncio.sleep(0)
        return DelegationResult(delegation_id=request.delegation_id, status=self.status, output=dict(self.output),
                                error=self.error)


async def test_a_turn_is_one_delegation_with_the_parts_request():
    engine = ScriptedEngine()
    executor = module._swarm_participant_executor(engine)
    assert inspect.iscoroutinefunction(executor) and executor.__name__ == "executor"
    task = {"input": "plan it", "_swarm_run_id": "run:1", "_swarm_tenant": "acme", "round": 2}
    before = dict(task)
    contribution = await executor("planner", task)
    assert task == before  # the caller's mapping is untouched
    (request,) = engine.requests
    assert isinstance(request, DelegationRequest)
    assert str(uuid.UUID(request.delegation_id)) == request.delegation_id
    assert uuid.UUID(request.delegation_id).version == 4
    assert request.target_agent_id == "planner" and request.source_agent_id == ""
    assert request.task_input == {"input": 'plan it\n\nContext from the collaboration so far:\n{\n  "round": 2\n}'}
    assert list(request.metadata.items()) == [("conversation_id", "swarm:nacme:run%3A1:planner"), ("tenant", "acme")]
    assert (request.timeout, request.retry_count, request.max_retries) == (30.0, 0, 3)
    assert list(contribution.items()) == [("output", "done"), ("status", "completed"), ("cost", 0.5),
                                          ("usage", {"chat_tokens": 3}), ("iterations", 2)]


@pytest.mark.parametrize("output, status, error, expected", [
    ({"output": "half"}, DelegationStatus.FAILED, "agent status: timeout",
     {"output": "half", "status": "failed", "error": "agent status: timeout"}),
    ({}, DelegationStatus.CANCELLED, "", {"output": "", "status": "cancelled"}),
    ({"iterations": 1}, DelegationStatus.COMPLETED, None, {"output": "", "status": "completed", "iterations": 1}),
])
async def test_contributions_reduce_the_result(output, status, error, expected):
    contribution = await module._swarm_participant_executor(ScriptedEngine(output, status, error))("p", {"input": "x"})
    assert contribution == expected and list(contribution) == list(expected)


@pytest.mark.parametrize("run_id", [None, "", 0, False, []])
async def test_missing_or_empty_run_ids_draw_a_fresh_one_per_call(run_id):
    engine = ScriptedEngine()
    executor = module._swarm_participant_executor(engine)
    task = {"input": "x"} if run_id is None else {"input": "x", "_swarm_run_id": run_id}
    await asyncio.gather(executor("p", task), executor("p", task))
    fields = [r.metadata["conversation_id"].split(":") for r in engine.requests]
    assert [f[:2] for f in fields] == [["swarm", "-"], ["swarm", "-"]]
    assert fields[0][2] != fields[1][2]
    assert all(len(f[2]) == 12 and int(f[2], 16) >= 0 for f in fields)


async def test_reserved_keys_never_reach_the_agent_and_numbers_become_text():
    engine = ScriptedEngine()
    executor = module._swarm_participant_executor(engine)
    await executor("p", {"_swarm_run_id": 123, "_swarm_tenant": None})
    await executor("p", {"input": None, "_swarm_run_id": "r"})
    assert engine.requests[0].metadata == {"conversation_id": "swarm:-:123:p", "tenant": None}
    assert [r.task_input["input"] for r in engine.requests] == ["{}", '{"input": null}']


async def test_the_executor_catches_nothing():
    class Exploding:
        async def delegate(self, request):
            raise LookupError("engine down")

    executor = module._swarm_participant_executor(Exploding())
    with pytest.raises(LookupError, match="engine down"):
        await executor("p", {"input": "x"})
    with pytest.raises(TypeError, match="participant"):
        await executor(42, {"input": "x"})
    with pytest.raises(TypeError, match="tenant"):
        await executor("p", {"input": "x", "_swarm_tenant": 9})


async def test_participants_outside_the_callers_tenant_come_back_as_failed_contributions():
    from quarlo.organization.types.models import AgentDescriptor

    container = Container()
    organization = container.organization_manager()
    await organization.get_registry().register(AgentDescriptor(agent_id="writer", name="writer"), tenant="a")
    executor = module._swarm_participant_executor(organization.get_delegation_engine())
    stranger = await executor("writer", {"input": "x", "_swarm_tenant": "b", "_swarm_run_id": "r"})
    ghost = await executor("ghost", {"input": "x", "_swarm_tenant": "a", "_swarm_run_id": "r"})
    assert stranger == {"output": "", "status": "failed", "error": "unknown target agent: writer"}
    assert ghost == {"output": "", "status": "failed", "error": "unknown target agent: ghost"}


class ScriptedAgents:
    """An agent runtime answering every request with a completed result, recording the requests."""

    def __init__(self):
        self.requests = []

    async def execute(self, request):
        from quarlo.runtime.agent.contracts import AgentResult, AgentStatus, AgentUsage

        self.requests.append(request)
        return AgentResult(f"answer to {request.input}", request.name, "chat", 2, [], AgentUsage(), 0.25,
                           AgentStatus.COMPLETED, {})


async def test_a_turn_through_the_containers_organization_reaches_the_agent(monkeypatch):
    from quarlo.organization.types.models import AgentDescriptor

    agents = ScriptedAgents()
    monkeypatch.setattr(module, "_create_agent_runtime", lambda **kwargs: agents)
    container = Container()
    organization = container.organization_manager()
    await organization.get_registry().register(AgentDescriptor(agent_id="writer", name="writer", agent_type="chat"),
                                               tenant="a")
    executor = module._swarm_participant_executor(organization.get_delegation_engine())
    contribution = await executor("writer", {"input": "draft it", "_swarm_tenant": "a", "_swarm_run_id": "r7"})
    assert list(contribution) == ["output", "status", "cost", "usage", "iterations"]
    assert contribution["output"] == "answer to draft it" and contribution["status"] == "completed"
    assert contribution["cost"] == 0.25 and contribution["iterations"] == 2
    (request,) = agents.requests
    assert request.conversation_id == "swarm:na:r7:writer"


async def test_the_lazy_coordinator_builds_the_coordinator_once_on_first_coordination(monkeypatch):
    built, coordinated = [], []

    class Coordinator:
        async def coordinate(self, agents, task, context):
            coordinated.append((agents, task, context))
            await asyncio.sleep(0)
            return f"result {task}"

    def coordinator_factory(organization, events=None, config=None):
        built.append(organization)
        return Coordinator()

    captured = {}

    def agent_factory(middleware=None, coordinator=None):
        captured["coordinator"] = coordinator
        return object()

    monkeypatch.setattr(module, "_create_agent_runtime", agent_factory)
    monkeypatch.setattr(module, "_create_swarm_coordinator", coordinator_factory, raising=False)
    container = Container()
    container.agent.runtime()
    lazy = captured["coordinator"]
    assert isinstance(lazy, module._LazyCoordinator) and lazy.name == "swarm" and built == []
    results = await asyncio.gather(lazy.coordinate(["a"], "t1", None), lazy.coordinate(["b"], "t2", None))
    assert results == ["result t1", "result t2"] and len(coordinated) == 2
    assert built == [container.organization_manager()]
    assert container.swarm.coordinator() is lazy._real


async def test_swarm_coordination_through_the_container_runs_agents_per_tenant(monkeypatch):
    from quarlo.organization.types.models import AgentDescriptor
    from quarlo.runtime.agent.contracts import AgentContext, AgentStatus
    from quarlo.swarm.coordinator import SwarmCoordinatorImpl

    agents = ScriptedAgents()
    captured = {}

    def agent_factory(middleware=None, coordinator=None):
        captured["coordinator"] = coordinator
        return agents

    monkeypatch.setattr(module, "_create_agent_runtime", agent_factory)
    container = Container()
    container.agent.runtime()
    lazy = captured["coordinator"]
    registry = container.organization_manager().get_registry()
    for name in ("a", "b"):
        await registry.register(AgentDescriptor(agent_id=name, name=name, agent_type="chat"), tenant="acme")
    done = await lazy.coordinate(["a", "b"], "write", AgentContext("c", metadata={"tenant": "acme"}))
    assert isinstance(lazy._real, SwarmCoordinatorImpl) and container.swarm.coordinator() is lazy._real
    assert done.status == AgentStatus.COMPLETED
    assert sorted(r.name for r in agents.requests) == ["chat", "chat"]
    ids = sorted(r.conversation_id for r in agents.requests)
    assert [i.split(":")[:2] for i in ids] == [["swarm", "nacme"]] * 2 and [i.split(":")[3] for i in ids] == ["a", "b"]
    assert all(r.input.startswith("write") for r in agents.requests)
    # The same agents are unknown to another tenant: the turns come back failed, nothing runs.
    agents.requests.clear()
    other = await lazy.coordinate(["a", "b"], "write", AgentContext("c", metadata={"tenant": "other"}))
    assert agents.requests == [] and other.status != AgentStatus.COMPLETED


STRATEGY_FIELDS = [
    ("default_collaboration_strategy", "CollaborationStrategyType"),
    ("default_distribution_strategy", "DistributionStrategyType"),
    ("default_consensus_strategy", "ConsensusStrategyType"),
]


@pytest.mark.parametrize("build", ["manager", "coordinator"])
@pytest.mark.parametrize("field, enum_name", STRATEGY_FIELDS)
def test_an_unknown_swarm_strategy_is_refused_with_the_accepted_ones(build, field, enum_name):
    import quarlo.swarm.types.enums as enums
    from quarlo.swarm.types.errors import SwarmError

    container = Container()
    container.config.from_dict({"swarm": {field: "nope"}})
    with pytest.raises(SwarmError) as error:
        getattr(container.swarm, build)()
    accepted = [member.value for member in getattr(enums, enum_name)]
    assert error.value.code == "SWARM_CONFIG_INVALID"
    assert error.value.message == (f"swarm config field {field!r} has an unusable value 'nope': 'nope' is not a valid "
                                   f"{enum_name} (expected one of: {', '.join(map(repr, accepted))})")
    assert error.value.details == {"field": field, "value": "'nope'", "accepted": accepted}
    assert isinstance(error.value.__cause__, ValueError)


def test_other_unusable_swarm_values_keep_their_message():
    from quarlo.swarm.types.errors import SwarmError

    with pytest.raises(SwarmError) as error:
        module._create_swarm_coordinator(Container().organization_manager(), None, {"max_status_entries": "many"})
    assert error.value.code == "SWARM_CONFIG_INVALID" and "expected one of" not in error.value.message
    assert error.value.details == {"field": "max_status_entries", "value": "'many'"}


async def test_a_collaboration_through_the_containers_swarm_manager_stays_in_its_tenant(monkeypatch):
    from quarlo.organization.types.models import AgentDescriptor
    from quarlo.swarm.types.models import SwarmRequest, Task

    agents = ScriptedAgents()
    monkeypatch.setattr(module, "_create_agent_runtime", lambda **kwargs: agents)
    container = Container()
    registry = container.organization_manager().get_registry()
    for tenant, names in (("acme", ("a", "b")), ("globex", ("c",))):
        for name in names:
            await registry.register(AgentDescriptor(agent_id=name, name=name, agent_type="chat"), tenant=tenant)
    manager = container.swarm.manager()

    def request(run, participants):
        return SwarmRequest(request_id=run, organization_id="org", participants=list(participants),
                            task=Task(input_data={"input": "write the plan"}))

    done = await manager.collaborate(request("r1", "ab"), tenant="acme")
    assert done.status == "completed"
    assert sorted(r.conversation_id for r in agents.requests) == ["swarm:nacme:r1:a", "swarm:nacme:r1:b"]
    assert all(r.input.startswith("write the plan") for r in agents.requests)
    assert {k: v["status"] for k, v in done.output["contributions"].items()} == {"a": "completed", "b": "completed"}
    # The same participants named under another tenant run nothing: their turns come back failed.
    agents.requests.clear()
    crossed = await manager.collaborate(request("r2", "ab"), tenant="globex")
    assert agents.requests == [] and crossed.status == "failed"
    assert crossed.output["contributions"] == {
        name: {"output": "", "status": "failed", "error": f"unknown target agent: {name}"} for name in "ab"}
    own = await manager.collaborate(request("r3", "c"), tenant="globex")
    assert own.status == "completed" and [r.conversation_id for r in agents.requests] == ["swarm:nglobex:r3:c"]


@pytest.mark.parametrize("input_data, metadata, received", [
    ({"input": "write the plan", "region": "eu"}, None,
     'write the plan\n\nContext from the collaboration so far:\n{\n  "region": "eu"\n}'),
    ({"region": "eu"}, None, '{\n  "region": "eu"\n}'),
    ({}, None, "{}"),                                   # the description alone sends nothing of it
    (None, {"task": {"input": "from metadata"}}, "from metadata"),
])
async def test_participants_receive_the_tasks_input_data_not_its_description(monkeypatch, input_data, metadata,
                                                                              received):
    from quarlo.organization.types.models import AgentDescriptor
    from quarlo.swarm.types.models import SwarmRequest, Task

    agents = ScriptedAgents()
    monkeypatch.setattr(module, "_create_agent_runtime", lambda **kwargs: agents)
    container = Container()
    await container.organization_manager().get_registry().register(
        AgentDescriptor(agent_id="a", name="a", agent_type="chat"))
    task = None if input_data is None else Task(description="the description", input_data=input_data)
    done = await container.swarm.manager().collaborate(
        SwarmRequest(request_id="r", organization_id="org", participants=["a"], task=task, metadata=metadata))
    assert done.status == "completed"
    assert [r.input for r in agents.requests] == [received]


async def test_task_input_nested_past_the_recursion_limit_is_refused_before_any_delegation():
    engine = ScriptedEngine()
    executor = module._swarm_participant_executor(engine)
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        json.dumps({"context": deep})
    with pytest.raises(RecursionError):
        await executor("p", {"input": "x", "context": deep})
    with pytest.raises(RecursionError):
        module._render_participant_task({"context": deep})
    assert engine.requests == []


def test_coordinator_factory_shares_the_organizations_delegation_engine(caplog):
    container = Container()
    container.config.from_dict({"swarm": {"max_status_entries": 4, "max_namespaces": 2, "unknown_key": 1}})
    with caplog.at_level("WARNING"):
        coordinator = container.swarm.coordinator()
    engine = coordinator._collaboration
    assert engine._max_status_entries == 4 and engine._max_namespaces == 2
    assert not [r for r in caplog.records if "unknown_key" in r.getMessage()]
