import pytest

from quarlo.organization import (
    AgentDescriptor,
    AgentTeam,
    DelegationRequest,
    DelegationResult,
    DelegationStatus,
    InMemoryAgentRegistry,
    InMemoryCapabilityRouter,
    InMemoryDelegationEngine,
    InMemoryOrganizationContextManager,
    InMemoryOrganizationManager,
    InMemoryOrganizationPolicyManager,
    InMemoryResponsibilityManager,
    InMemoryTeamManager,
    OrganizationManager,
    OrganizationRequest,
)


class Engine:
    def __init__(self, status=DelegationStatus.COMPLETED):
        self.status, self.requests = status, []

    async def delegate(self, request):
        self.requests.append(request)
        return DelegationResult(delegation_id=request.delegation_id, status=self.status)


class Router:
    """A router without set_agents: routed without an agent list."""

    def __init__(self):
        self.requests = []

    async def route(self, request):
        self.requests.append(request)
        from quarlo.organization import RoutingResult
        return RoutingResult(request_id=request.request_id)


def build(engine=None, router=None):
    parts = dict(agent_registry=InMemoryAgentRegistry(), capability_router=router or InMemoryCapabilityRouter(),
                 delegation_engine=engine or Engine(), context_manager=InMemoryOrganizationContextManager(),
                 policy_manager=InMemoryOrganizationPolicyManager(),
                 responsibility_manager=InMemoryResponsibilityManager(), team_manager=InMemoryTeamManager())
    return InMemoryOrganizationManager(**parts), parts


async def test_getters_hand_out_the_components():
    manager, parts = build()
    for getter, key in [("get_registry", "agent_registry"), ("get_router", "capability_router"),
                        ("get_delegation_engine", "delegation_engine"), ("get_context_manager", "context_manager"),
                        ("get_policy_manager", "policy_manager"),
                        ("get_responsibility_manager", "responsibility_manager"), ("get_team_manager", "team_manager")]:
        assert getattr(manager, getter)() is parts[key] is getattr(manager, getter)()
    assert OrganizationManager.__abstractmethods__ >= {"route", "delegate", "compose", "query", "get_registry"}


async def test_route_hands_routable_agents_and_passes_metadata():
    manager, parts = build()
    registry, router = parts["agent_registry"], parts["capability_router"]
    empty = await manager.route(OrganizationRequest(request_id="r0"))
    assert empty.status == "no_match" and empty.routing_result.selected_agent is None and router._agents == []
    for agent_id, routable in [("a", 0), ("b", None), ("c", "")]:
        await registry.register(AgentDescriptor(agent_id=agent_id, metadata={"routable": routable}))
    assert (await manager.route(OrganizationRequest(request_id="r1"))).status == "no_match"
    await registry.register(AgentDescriptor(agent_id="d", capabilities=["x"], health_score=0.5))
    await registry.register(AgentDescriptor(agent_id="e", health_score=0.9))
    metadata = {"strategy": "health"}
    result = await manager.route(OrganizationRequest(request_id="r2", organization_id="o", metadata=metadata))
    assert (result.request_id, result.organization_id, result.status) == ("r2", "o", "success")
    assert result.routing_result.selected_agent.agent_id == "e" and result.routing_result.request_id == "r2"
    assert result.routing_result.strategy == "health"
    assert [a.agent_id for a in router._agents] == ["d", "e"]
    capable = await manager.route(OrganizationRequest(request_id="r3", capability="x"))
    assert capable.routing_result.selected_agent.agent_id == "d"


async def test_route_without_set_agents():
    router = Router()
    manager, _ = build(router=router)
    result = await manager.route(OrganizationRequest(request_id="r", capability=None, domain="law"))
    sent = router.requests[0]
    assert (sent.capability, sent.domain, sent.metadata, sent.exclude_agent_ids) == ("", "law", {}, [])
    assert result.status == "no_match"


@pytest.mark.parametrize("status, text", [(DelegationStatus.COMPLETED, "success"), (DelegationStatus.FAILED, "failed"),
                                          (DelegationStatus.CANCELLED, "failed"), (DelegationStatus.ESCALATED, "failed")])
async def test_delegate_status(status, text):
    engine = Engine(status)
    manager, _ = build(engine=engine)
    task_input = {"input": "x"}
    result = await manager.delegate(OrganizationRequest(request_id="q", target_agent_id="a", task_input=task_input,
                                                        metadata={"strategy": "parallel"}))
    assert result.status == text and result.delegation_result.status is status
    sent = engine.requests[0]
    assert sent.task_input is task_input and sent.metadata == {} and sent.delegation_id == "q"
    bare = await manager.delegate(OrganizationRequest())
    sent = engine.requests[1]
    assert (sent.source_agent_id, sent.target_agent_id, sent.task_input, sent.delegation_id) == ("", "", {}, "")
    assert bare.delegation_result is not None


@pytest.mark.parametrize("operation", ["delegate", "route", "query"])
async def test_a_request_that_is_no_organization_request_is_a_type_error_before_anything_runs(operation):
    engine, router = Engine(), Router()
    manager, _ = build(engine=engine, router=router)
    with pytest.raises(TypeError) as err:
        await getattr(manager, operation)(DelegationRequest(delegation_id="d1", target_agent_id="a"))
    assert str(err.value) == "request: expected OrganizationRequest, got DelegationRequest"
    assert engine.requests == [] and router.requests == []


async def test_delegate_through_the_real_engine_reports_unknown_targets():
    registry = InMemoryAgentRegistry()
    engine = InMemoryDelegationEngine(registry=registry)
    manager = InMemoryOrganizationManager(registry, InMemoryCapabilityRouter(), engine,
                                          InMemoryOrganizationContextManager(), InMemoryOrganizationPolicyManager(),
                                          InMemoryResponsibilityManager(), InMemoryTeamManager())
    result = await manager.delegate(OrganizationRequest(request_id="z", target_agent_id="a"))
    assert result.status == "failed" and result.delegation_result.error == "no agent runtime configured"


async def test_compose_and_query():
    manager, parts = build()
    registry, teams = parts["agent_registry"], parts["team_manager"]
    for agent_id in ("p", "c1", "c2"):
        await registry.register(AgentDescriptor(agent_id=agent_id))
    await registry.register(AgentDescriptor(agent_id="hidden", metadata={"routable": False}))
    await manager.compose("p", ["c1", "ghost"])
    await manager.compose("p", ["c2"])
    p, c1, c2 = [await registry.get(x) for x in ("p", "c1", "c2")]
    assert p.child_agent_ids == ["c2"] and c1.parent_agent_id == "p" and c2.parent_agent_id == "p"
    await manager.compose("c1", [])
    assert c1.child_agent_ids == []
    await teams.create(AgentTeam(team_id="t"))
    result = await manager.query(OrganizationRequest(request_id="q", capability="none", domain="x"))
    assert result.status == "success" and [a.agent_id for a in result.agents] == ["p", "c1", "c2"]
    assert [t.team_id for t in result.teams] == ["t"]
