import pytest

from quarlo.swarm import OrganizationExtensionRegistry, SWARM_EVENTS, SWARM_METRICS, SwarmTracing
from quarlo.swarm import extensions, interfaces, observability
from quarlo.swarm.extensions.interfaces import CollaborationStrategyExtension, PolicyExtension
from quarlo.swarm.interfaces import collaboration, consensus, conflict, distribution

INTERFACES = {
    "AgentOrganizationRegistry": ["register", "unregister", "get", "list_organizations", "find_by_domain"],
    "CommunicationRuntime": ["send", "broadcast", "multicast", "subscribe", "unsubscribe", "subscribers", "publish",
                             "reply", "await_reply", "get_messages"],
    "CollaborationEngine": ["collaborate", "get_status"],
    "TaskDistributor": ["distribute", "get_assignments"],
    "ConsensusEngine": ["propose", "vote", "get_result"],
    "ConflictResolver": ["detect", "resolve", "get_conflicts"],
    "SessionManager": ["create", "get", "close", "list_sessions"],
    "PolicyManager": ["get_policies", "evaluate", "add_rule", "remove_rule"],
    "SecurityManager": ["check_permission", "validate_access", "audit_log", "set_strict", "grant", "grant_resource",
                        "resource_patterns", "audit_entries", "get_audit_log", "audit_retained", "audit_dropped",
                        "audit_retained_for", "audit_dropped_for", "namespaces"],
}


@pytest.mark.parametrize("name, ops", list(INTERFACES.items()))
def test_abstract_interfaces_need_every_operation(name, ops):
    import inspect
    cls = getattr(interfaces, name)
    assert interfaces.__all__.index(name) == list(INTERFACES).index(name)
    assert set(cls.__abstractmethods__) == set(ops)
    for missing in ops:
        body = {op: (lambda self, *a, **k: None) for op in ops if op != missing}
        with pytest.raises(TypeError):
            type("Partial", (cls,), body)()
    full = type("Full", (cls,), {op: (lambda self, *a, **k: None) for op in ops})
    full()
    for op in ops:
        fn = getattr(cls, op)
        if callable(fn) and "tenant" in inspect.signature(fn).parameters:
            p = inspect.signature(fn).parameters["tenant"]
            if op not in ("audit_retained_for", "audit_dropped_for"):
                assert p.kind is p.KEYWORD_ONLY and p.default is None


@pytest.mark.parametrize("protocol, op", [(collaboration.CollaborationStrategy, "execute"),
                                          (consensus.ConsensusStrategy, "decide"),
                                          (conflict.ConflictStrategy, "resolve"),
                                          (distribution.DistributionStrategy, "select")])
def test_strategy_shapes_checked_by_presence(protocol, op):
    class Shaped:
        name = "x"

    setattr(Shaped, op, lambda self: None)
    assert isinstance(Shaped(), protocol)

    class NameOnly:
        name = "x"

    assert not isinstance(NameOnly(), protocol)


def test_extension_registry():
    reg = OrganizationExtensionRegistry()
    assert all(getattr(reg, f"get_{a}")("x") is None for a in ("collaboration", "distribution", "consensus",
                                                                "conflict", "communication", "policy"))

    class Ext(CollaborationStrategyExtension):
        def __init__(self, label):
            self.label, self.calls = label, 0

        def name(self):
            self.calls += 1
            return self.label

    first, second = Ext("peer_to_peer"), Ext("peer_to_peer")
    reg.register_collaboration(first)
    reg.register_collaboration(second)
    assert reg.get_collaboration("peer_to_peer") is second and reg.get_collaboration("PEER_TO_PEER") is None
    other = Ext("peer_to_peer")
    reg.register_consensus(other)
    assert reg.get_consensus("peer_to_peer") is other and reg.get_collaboration("peer_to_peer") is second
    first.label = "renamed"
    assert first.calls == 1

    class Policy(PolicyExtension):
        def name(self):
            return "p"

    reg.register_collaboration(Policy())
    assert isinstance(reg.get_collaboration("p"), Policy)

    class Broken:
        def name(self):
            raise KeyError("no name")

    with pytest.raises(KeyError):
        reg.register_policy(Broken())
    assert reg._policy == {}
    assert extensions.__all__[0] == "OrganizationExtensionRegistry" and len(extensions.__all__) == 7


def test_telemetry_names_and_tracing():
    assert list(SWARM_EVENTS)[0] == "swarm.organization.registered" and len(SWARM_EVENTS) == 12
    assert SWARM_EVENTS["swarm.conflict.resolved"] == {"description": "Conflict resolved"}
    assert list(SWARM_METRICS) == ["swarm.organizations.registered", "swarm.messages.sent", "swarm.messages.delivered",
                                   "swarm.collaborations.total", "swarm.consensus.total", "swarm.conflicts.total",
                                   "swarm.sessions.active"]
    assert list(SWARM_METRICS["swarm.sessions.active"].items()) == [("type", "gauge"), ("description", "Active sessions")]
    assert observability.__all__ == ["SWARM_EVENTS", "SWARM_METRICS", "SwarmTracing"]
    t = SwarmTracing()
    assert t.get_spans() == []
    assert t.start_span("a") == "span_0" and t.start_span("b", {}) == "span_1"
    spans = t.get_spans()
    assert spans[1] == {"id": "span_1", "name": "b", "attributes": {}, "status": "started"}
    t.end_span("span_1")
    assert spans[1]["status"] == "ok"
    t.end_span("span_1", "error")
    t.end_span("span_9")
    t.end_span("span_01")
    assert [s["status"] for s in t.get_spans()] == ["started", "error"]
    spans.clear()
    assert len(t.get_spans()) == 2
