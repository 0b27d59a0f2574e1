import pytest

import quarlo.swarm as swarm
from quarlo.errors.base import QuarloError
from quarlo.swarm import errors as swarm_errors
from quarlo.swarm import types as swarm_types
from quarlo.swarm.types import enums, errors, models

ENUMS = {
    "MessageType": ["DIRECT", "BROADCAST", "MULTICAST", "PUBSUB", "EVENT", "REQUEST_RESPONSE", "STREAMING"],
    "MessageStatus": ["PENDING", "SENT", "DELIVERED", "READ", "FAILED", "EXPIRED"],
    "CollaborationStrategyType": ["PEER_TO_PEER", "HUB_AND_SPOKE", "HIERARCHICAL", "FEDERATED", "MARKETPLACE",
                                  "BLACKBOARD", "SWARM"],
    "DistributionStrategyType": ["CAPABILITY", "COST", "PRIORITY", "LATENCY", "LOAD", "AVAILABILITY", "CONFIDENCE",
                                 "ROUND_ROBIN", "RANDOM"],
    "ConsensusStrategyType": ["MAJORITY_VOTE", "WEIGHTED_VOTE", "CONFIDENCE", "LEADER", "RULE", "HUMAN", "TIMEOUT"],
    "ConflictStrategyType": ["PRIORITY", "CAPABILITY", "HUMAN", "POLICY", "CONFIDENCE", "VOTING", "MEDIATION"],
    "SessionStatus": ["ACTIVE", "PAUSED", "COMPLETED", "FAILED", "EXPIRED"],
    "OrganizationStatus": ["ACTIVE", "INACTIVE", "DEGRADED", "ERROR"],
    "TaskStatus": ["PENDING", "ASSIGNED", "IN_PROGRESS", "COMPLETED", "FAILED", "CANCELLED"],
}


@pytest.mark.parametrize("name, members", list(ENUMS.items()))
def test_enumerations_are_their_values(name, members):
    cls = getattr(enums, name)
    assert [m.name for m in cls] == members
    for m in cls:
        assert m.value == m.name.lower() and m == m.value and str(m) == m.value and f"{m}" == m.value
        assert {m.value: 1}[m] == 1 and cls(m.value) is m and cls(m) is m
    for bad in (members[0], " " + members[0].lower(), members[0].capitalize(), None, 1):
        with pytest.raises(ValueError):
            cls(bad)


def test_parsing_across_enumerations():
    assert enums.SessionStatus("completed") is enums.SessionStatus.COMPLETED
    assert enums.SessionStatus(enums.TaskStatus.COMPLETED) is enums.SessionStatus.COMPLETED
    assert f"{enums.DistributionStrategyType.ROUND_ROBIN}" == "round_robin"


def test_errors_family():
    for name in swarm_errors.__all__:
        cls = getattr(swarm_errors, name)
        assert cls is getattr(errors, name) is getattr(swarm, name) and issubclass(cls, errors.SwarmError)
    assert swarm_errors.__all__ == ["CollaborationError", "CommunicationError", "ConflictResolutionError",
                                    "ConsensusError", "DistributionError", "SwarmCapacityError", "SwarmError",
                                    "OrganizationNotFoundError", "SecurityViolationError", "SessionNotFoundError"]
    v = errors.SecurityViolationError()
    assert (v.message, v.code, v.details, str(v)) == ("Security violation", "SECURITY_VIOLATION", {},
                                                      "Security violation")
    c = errors.ConsensusError("no quorum")
    assert (c.code, c.details) == ("UNKNOWN_ERROR", {})
    c2 = errors.ConsensusError("x", "MY_CODE", {"k": 1})
    assert (c2.code, c2.details) == ("MY_CODE", {"k": 1})
    cap = errors.SwarmCapacityError("organization", 0)
    assert cap.message == ("swarm organization limit reached (0); release one first or raise the limit in the "
                           "swarm config")
    assert cap.details == {"resource": "organization", "limit": 0} and cap.code == "SWARM_CAPACITY_EXCEEDED"
    missing = errors.OrganizationNotFoundError("")
    assert (missing.message, missing.details) == ("Organization '' not found", {"organization_id": ""})
    assert errors.SessionNotFoundError(session_id="s").code == "SESSION_NOT_FOUND"
    assert isinstance(cap, QuarloError) and not isinstance(cap, errors.CommunicationError)


def test_records_defaults_and_identity():
    d, d2 = models.OrganizationDescriptor(), models.OrganizationDescriptor()
    assert (d.status, d.priority, d.cost_per_request, d.avg_latency_ms, d.confidence, d.current_load,
            d.max_concurrent, d.available, d.organization_id) == ("active", 10, 0.0, 0.0, 0.5, 0, 10, True, "")
    d.capabilities.append("x")
    assert d2.capabilities == [] and d.metadata is not d2.metadata
    e1, e2 = models.MessageEnvelope(), models.MessageEnvelope()
    e1.message.status = enums.MessageStatus.DELIVERED
    assert e2.message.status is enums.MessageStatus.PENDING and e2.message.message_type is enums.MessageType.DIRECT
    assert (e2.delivery_guarantee, e2.ttl, e2.retry_count) == ("at_least_once", 300.0, 3)
    task = models.Task(task_id="t")
    assert task.assigned_organization_id is None and task.status is enums.TaskStatus.PENDING
    assert models.TaskAssignment(task_id="t").status is enums.TaskStatus.ASSIGNED
    assert task != models.TaskAssignment(task_id="t") and task == models.Task(task_id="t")
    other = models.Task(task_id="t")
    other.metadata["k"] = 1
    assert task != other
    odd = models.OrganizationDescriptor(max_concurrent=-1, confidence=2.0, priority="high")
    assert (odd.max_concurrent, odd.confidence, odd.priority) == (-1, 2.0, "high")
    with pytest.raises(TypeError):
        hash(task)
    assert repr(models.Vote(vote_id="v")).startswith("Vote(vote_id='v', proposal_id=''")


def test_more_record_defaults():
    cfg = models.SwarmConfig()
    assert (cfg.enabled, cfg.default_collaboration_strategy, cfg.default_distribution_strategy,
            cfg.default_consensus_strategy, cfg.max_namespaces, cfg.session_timeout, cfg.metadata) == (
        True, "peer_to_peer", "capability", "majority_vote", None, None, {})
    req = models.SwarmRequest()
    assert (req.organization_id, req.participants, req.task, req.metadata) == (None, None, None, None)
    assert models.SwarmResult().output == {} and models.Conflict().resolution is None
    res = models.ConflictResolution()
    assert (res.resolution, res.strategy) == ("", enums.ConflictStrategyType.PRIORITY)
    s1, s2 = models.CollaborationSession(), models.CollaborationSession()
    assert s1.status is enums.SessionStatus.ACTIVE and s1.strategy is enums.CollaborationStrategyType.PEER_TO_PEER
    assert s1.participants is not s2.participants and s1.shared_context is not s2.shared_context
    assert models.Proposal().confidence == models.Vote().confidence == 0.5
    rule = models.PolicyRule()
    assert (rule.priority, rule.enabled) == (10, True)
    assert models.CollaborationResult(status="whatever").status == "whatever"


COMPONENTS = {
    "InMemoryCollaborationEngine": "quarlo.swarm.collaboration.in_memory",
    "InMemoryCommunicationRuntime": "quarlo.swarm.communication.in_memory",
    "InMemoryMessageQueue": "quarlo.swarm.communication.queue_impl",
    "InMemoryConsensusEngine": "quarlo.swarm.consensus.in_memory",
    "InMemoryConflictResolver": "quarlo.swarm.conflict.in_memory",
    "InMemoryTaskDistributor": "quarlo.swarm.distribution.in_memory",
    "InMemorySessionManager": "quarlo.swarm.session.in_memory",
    "InMemoryPolicyManager": "quarlo.swarm.policy.in_memory",
    "InMemorySecurityManager": "quarlo.swarm.security.in_memory",
    "InMemoryAgentOrganizationRegistry": "quarlo.swarm.registry.in_memory",
    "OrganizationExtensionRegistry": "quarlo.swarm.extensions.registry",
    "SwarmManager": "quarlo.swarm.manager",
    "InMemorySwarmManager": "quarlo.swarm.manager_impl",
}


def test_package_surfaces():
    import importlib

    assert len(swarm.__all__) == 58 and len(set(swarm.__all__)) == 58
    assert swarm.__all__[35:48] == list(COMPONENTS) and swarm.__all__[48] == "SwarmConfig"
    for name, module in COMPONENTS.items():
        assert getattr(swarm, name) is getattr(importlib.import_module(module), name)
    assert issubclass(swarm.InMemorySwarmManager, swarm.SwarmManager)
    assert "OrganizationIdentity" not in swarm.__all__ and swarm_types.OrganizationIdentity is models.OrganizationIdentity
    assert swarm.SwarmConfig is models.SwarmConfig and swarm_types.SwarmConfig is models.SwarmConfig
    for name in swarm.__all__:
        assert getattr(swarm, name) is not None
