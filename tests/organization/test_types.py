import copy
import json

import pytest

import quarlo.organization.config as config_module
from quarlo.errors.base import QuarloError
from quarlo.organization.types import enums, errors, models


def test_enums_are_text():
    assert enums.AgentStatus("active") is enums.AgentStatus.ACTIVE
    for bad in ("ACTIVE", "Active", " active"):
        with pytest.raises(ValueError, match="AgentStatus"):
            enums.AgentStatus(bad)
    assert str(enums.DelegationStatus.IN_PROGRESS) == "in_progress"
    assert f"{enums.RoutingStrategy.CAPABILITY_MATCH}" == "capability_match"
    assert enums.AgentStatus.ACTIVE == "active" and enums.AgentStatus.ACTIVE != "Active"
    assert enums.AgentStatus.ACTIVE == enums.OrganizationStatus.ACTIVE
    assert enums.RoutingStrategy.PRIORITY == enums.ConflictResolution.PRIORITY
    assert {"completed": 1}[enums.DelegationStatus.COMPLETED] == 1
    assert json.dumps({"s": enums.DelegationStatus.FAILED}) == '{"s": "failed"}'
    assert [m.name for m in enums.DelegationStrategy] == ["SINGLE", "SEQUENTIAL", "PARALLEL", "CONDITIONAL", "RETRY"]
    assert len(enums.ConflictResolution) == 6 and list(enums.ConflictResolution)[0] is enums.ConflictResolution.PRIORITY
    assert [m.value for m in enums.OrganizationStatus] == ["active", "inactive", "degraded", "error"]
    for cls in (enums.AgentStatus, enums.RoutingStrategy, enums.DelegationStrategy, enums.DelegationStatus,
                enums.ResponsibilityType, enums.ConflictResolution, enums.OrganizationStatus):
        assert all(m.value == m.name.lower() for m in cls)


def test_agent_descriptor_defaults_are_fresh():
    a, b = models.AgentDescriptor(), models.AgentDescriptor()
    assert (a.agent_id, a.status, a.health_score, a.priority, a.cost_per_request, a.success_rate, a.usage_count,
            a.available, a.max_concurrent, a.current_load, a.parent_agent_id, a.team_id) == (
        "", enums.AgentStatus.ACTIVE, 1.0, 10, 0.0, 1.0, 0, True, 10, 0, None, None)
    assert a == b
    a.tags.append("x")
    assert b.tags == [] and a != b
    b.tags.append("x")
    assert a == b
    assert len(models.AgentDescriptor.__match_args__) == 26
    with pytest.raises(TypeError):
        hash(a)


def test_records_keep_what_they_are_given():
    meta = {"k": 1}
    req = models.RoutingRequest(request_id="r", metadata=meta)
    assert req.metadata is meta
    cfg = models.OrganizationConfig(False, "cost", "retry", -1, 0, 1, meta)
    assert (cfg.enabled, cfg.default_routing_strategy, cfg.max_delegation_depth, cfg.max_agents) == (False, "cost", -1, 0)
    assert cfg.metadata is meta


@pytest.mark.parametrize("cls, field, value", [
    (models.AgentDescriptor, "capabilities", "ab"),
    (models.AgentDescriptor, "health_score", "0.5"),
    (models.AgentDescriptor, "priority", 1.5),
    (models.AgentDescriptor, "available", 0),
    (models.AgentDescriptor, "agent_id", 7),
    (models.AgentDescriptor, "metadata", [("k", 1)]),
    (models.OrganizationPolicies, "delegation_policies", "v0"),
    (models.PolicyRule, "condition", "\ud800"),
    (models.DelegationRequest, "timeout", 5),
    (models.RoutingResult, "routing_score", None),
    (config_module.OrganizationConfig, "max_agents", "many"),
])
def test_values_are_stored_unchanged(cls, field, value):
    by_name = cls(**{field: value})
    assert getattr(by_name, field) is value
    positional = cls(*[getattr(by_name, f) for f in cls.__match_args__])
    assert getattr(positional, field) is value and positional == by_name
    other = cls()
    setattr(other, field, value)
    assert getattr(other, field) is value


async def test_services_read_stored_values_as_given():
    from quarlo.organization import InMemoryAgentRegistry, InMemoryCapabilityRouter
    registry = InMemoryAgentRegistry()
    agent = models.AgentDescriptor(agent_id="a", capabilities=("search",), health_score=1)
    await registry.register(agent)
    assert await registry.find_by_capability("search") == [agent]
    router = InMemoryCapabilityRouter([agent])
    result = await router.route(models.RoutingRequest(request_id=3, capability="search"))
    assert result.request_id == 3 and result.selected_agent is agent and result.routing_score == 1.0
    assert result.alternatives == [] and result.metadata == {}


def test_other_defaults():
    conflict = models.ResponsibilityConflict()
    assert conflict.responsibility_a == conflict.responsibility_b
    assert conflict.responsibility_a is not conflict.responsibility_b
    assert conflict.responsibility_a.responsibility_type is enums.ResponsibilityType.OWNERSHIP
    conflict.responsibility_a.agent_id = "x"
    assert conflict.responsibility_b.agent_id == ""
    req = models.DelegationRequest(target_agent_id="t")
    assert (req.timeout, req.retry_count, req.max_retries, req.task_input, req.metadata) == (30.0, 0, 3, {}, {})
    res = models.DelegationResult(delegation_id="d")
    assert (res.status, res.output, res.error, res.duration_ms) == (enums.DelegationStatus.PENDING, {}, None, 0.0)
    org = models.OrganizationRequest()
    assert org.task_input is None and org.metadata is None
    rr = models.RoutingResult(request_id="r")
    assert (rr.selected_agent, rr.routing_score, rr.strategy, rr.alternatives) == (
        None, 0.0, enums.RoutingStrategy.CAPABILITY_MATCH, [])
    assert models.PolicyRule(priority=1) != models.PolicyRule(priority=2)
    assert models.PolicyRule() != models.AgentLocalContext()


def test_delegation_request_copy_with_changes():
    req = models.DelegationRequest(delegation_id="d", target_agent_id="t", task_input={"input": "x"})
    again = req.__replace__(retry_count=2)
    assert again.retry_count == 2 and req.retry_count == 0
    assert (again.delegation_id, again.target_agent_id, again.task_input) == ("d", "t", {"input": "x"})
    assert copy.copy(req) == req
    with pytest.raises(TypeError, match="nope"):
        req.__replace__(nope=1)


def test_config_twins_are_distinct_types():
    a, b = models.OrganizationConfig(), config_module.OrganizationConfig()
    assert a != b
    assert (b.enabled, b.default_routing_strategy, b.default_delegation_strategy, b.max_delegation_depth,
            b.max_agents, b.max_teams, b.metadata) == (True, "capability_match", "single", 5, 1000, 100, {})
    c = config_module.OrganizationConfig()
    assert b == c
    b.metadata["x"] = 1
    assert c.metadata == {} and b != c


@pytest.mark.parametrize(
    "cls,args,code,message,details",
    [
        (errors.AgentNotFoundError, ("a",), "AGENT_NOT_FOUND", "Agent 'a' not found", {"agent_id": "a"}),
        (errors.AgentNotFoundError, ("",), "AGENT_NOT_FOUND", "Agent '' not found", {"agent_id": ""}),
        (errors.AgentAlreadyExistsError, ("o'k",), "AGENT_ALREADY_EXISTS", "Agent 'o'k' already registered",
         {"agent_id": "o'k"}),
        (errors.TeamNotFoundError, ("t",), "TEAM_NOT_FOUND", "Team 't' not found", {"team_id": "t"}),
        (errors.ResponsibilityNotFoundError, ("r",), "RESPONSIBILITY_NOT_FOUND", "Responsibility 'r' not found",
         {"responsibility_id": "r"}),
        (errors.ConflictNotFoundError, ("c",), "CONFLICT_NOT_FOUND", "Conflict 'c' not found", {"conflict_id": "c"}),
        (errors.SecurityError, (), "SECURITY_ERROR", "Security check failed", {}),
        (errors.SecurityError, ("no",), "SECURITY_ERROR", "no", {}),
        (errors.DelegationPermissionDeniedError, ("a", "b"), "DELEGATION_PERMISSION_DENIED", "Delegation denied: a -> b",
         {"source": "a", "target": "b"}),
        (errors.CapabilityPermissionDeniedError, ("a", "c"), "CAPABILITY_PERMISSION_DENIED",
         "Agent 'a' denied capability 'c'", {"agent_id": "a", "capability": "c"}),
        (errors.RoutingError, ("m",), "UNKNOWN_ERROR", "m", {}),
        (errors.DelegationError, ("m", "X", {"k": 1}), "X", "m", {"k": 1}),
        (errors.OrganizationError, ("m",), "UNKNOWN_ERROR", "m", {}),
    ],
)
def test_errors(cls, args, code, message, details):
    e = cls(*args)
    assert (e.code, e.message, e.details, str(e)) == (code, message, details, message)
    assert list(e.details) == list(details)
    assert isinstance(e, errors.OrganizationError) and isinstance(e, QuarloError)


def test_error_family_shape():
    from quarlo.errors.agent import AgentNotFoundError as ProductAgentNotFound

    assert errors.DelegationPermissionDeniedError(source="a", target="b").details == {"source": "a", "target": "b"}
    assert not issubclass(ProductAgentNotFound, errors.OrganizationError)
    assert not issubclass(errors.AgentNotFoundError, ProductAgentNotFound)
    security = [n for n in dir(errors) if isinstance(getattr(errors, n), type)
                and issubclass(getattr(errors, n), errors.SecurityError)]
    assert sorted(security) == ["CapabilityPermissionDeniedError", "DelegationPermissionDeniedError", "SecurityError"]
    with pytest.raises(TypeError):
        errors.SecurityError("m", "CODE")
