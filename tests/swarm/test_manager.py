"""The governed swarm manager: wiring, the gate, the governed operations, interleaving and cancellation."""
import asyncio
import inspect
from types import SimpleNamespace

import pytest

from quarlo.swarm import (CollaborationRequest, CollaborationResult, CollaborationStrategyType, ConflictResolution,
                          ConflictResolutionError, ConsensusError, DistributionError, InMemoryAgentOrganizationRegistry,
                          InMemoryPolicyManager, InMemorySecurityManager, InMemorySessionManager,
                          InMemorySwarmManager, InMemoryTaskDistributor, Message, MessageEnvelope,
                          OrganizationDescriptor, PolicyRule, SessionStatus, SwarmCapacityError, SwarmError,
                          SwarmManager, SwarmRequest, SwarmResult, Task, Vote)
from quarlo.swarm import manager_impl
from quarlo.swarm.interfaces import CollaborationEngine, CommunicationRuntime, ConflictResolver, ConsensusEngine
from quarlo.swarm.manager_impl import resource_for

RESERVED = "reserved for the implicit default namespace"


# ---- stand-ins for the components built elsewhere ----------------------------------------------------

class Engine(CollaborationEngine):
    def __init__(self, status="completed", error=None, gate=None):
        self.status, self.error, self.gate, self.calls = status, error, gate, []

    async def collaborate(self, request, *, tenant=None):
        self.calls.append((request, tenant))
        if self.gate is not None:
            await self.gate.wait()
        if self.error is not None:
            raise self.error
        return CollaborationResult(request_id="engine-id", status=self.status, output={"answer": 42},
                                   metadata={"error": "boom"} if self.status == "failed" else {"m": 1})

    async def get_status(self, request_id, *, tenant=None):
        return "unknown"


class Consensus(ConsensusEngine):
    def __init__(self):
        self.proposals, self.ballots = {}, {}

    async def propose(self, proposal, *, tenant=None):
        key = (tenant, proposal.proposal_id)
        self.proposals.setdefault(key, proposal)
        self.ballots.setdefault(key, {})
        return proposal.proposal_id

    async def vote(self, vote, *, tenant=None):
        key = (tenant, vote.proposal_id)
        if key not in self.proposals:
            raise ConsensusError(f"unknown proposal: {vote.proposal_id}")
        if not vote.organization_id:
            raise ConsensusError(f"vote on {vote.proposal_id} requires an organization_id")
        self.ballots[key][vote.organization_id] = vote

    async def get_result(self, proposal_id, *, tenant=None):
        key = (tenant, proposal_id)
        strategy = self.proposals[key].metadata.get("consensus_strategy", "majority_vote")
        if strategy not in ("majority_vote", "unanimous"):
            raise ConsensusError(f"unknown consensus strategy: {strategy}")
        tally = {}
        for v in self.ballots[key].values():
            tally[v.vote_value] = tally.get(v.vote_value, 0.0) + 1.0
        total = len(self.ballots[key])
        top = max(tally, key=tally.get) if tally else ""
        reached = total > 0 and (tally[top] == total if strategy == "unanimous" else tally[top] * 2 > total)
        return SimpleNamespace(decision=top, reached=reached, tally=tally, total_votes=total)


class Resolver(ConflictResolver):
    def __init__(self):
        self.conflicts, self.calls = {}, []

    def add_conflict(self, conflict_id, *, tenant=None):
        self.conflicts.setdefault(tenant, []).append(conflict_id)

    async def detect(self, parties=None, *, tenant=None):
        return []

    async def resolve(self, conflict_id, strategy, *, tenant=None):
        self.calls.append((conflict_id, strategy, tenant))
        if conflict_id not in self.conflicts.get(tenant, []):
            raise ConflictResolutionError(f"unknown conflict: {conflict_id}")
        if strategy == "voting":
            return ConflictResolution(conflict_id=conflict_id, resolution="pending_vote", metadata={"reached": False})
        return ConflictResolution(conflict_id=conflict_id, resolution="winner:a")

    async def get_conflicts(self, *, tenant=None):
        return list(self.conflicts.get(tenant, []))


class Runtime(CommunicationRuntime):
    def __init__(self):
        self.calls, self.topics = [], {}

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))

    async def send(self, envelope, *, tenant=None):
        self._record("send", envelope, tenant=tenant)
        return envelope.message

    async def broadcast(self, sender_id, content, receiver_ids=None, *, tenant=None):
        self._record("broadcast", sender_id=sender_id, content=content, receiver_ids=receiver_ids, tenant=tenant)
        return []

    async def multicast(self, sender_id, content, receiver_ids, *, tenant=None):
        self._record("multicast", sender_id=sender_id, content=content, receiver_ids=receiver_ids, tenant=tenant)
        return []

    async def subscribe(self, topic, subscriber_id, *, tenant=None):
        self._record("subscribe", topic, subscriber_id, tenant=tenant)
        self.topics.setdefault((tenant, topic), []).append(subscriber_id)
        return "sub-1"

    async def unsubscribe(self, subscription_id, subscriber_id, *, tenant=None):
        self._record("unsubscribe", subscription_id, subscriber_id, tenant=tenant)
        return "ignored"

    async def subscribers(self, topic, *, tenant=None):
        return list(self.topics.get((tenant, topic), []))

    async def publish(self, topic, sender_id, content, *, tenant=None):
        self._record("publish", topic, sender_id, content, tenant=tenant)
        return []

    async def reply(self, envelope, correlation_id, *, tenant=None):
        self._record("reply", envelope, correlation_id, tenant=tenant)
        return envelope.message

    async def await_reply(self, correlation_id, requester_id, timeout=30.0, *, tenant=None):
        self._record("await_reply", correlation_id, requester_id, timeout, tenant=tenant)
        return Message(sender_id="peer")

    async def get_messages(self, organization_id, *, tenant=None):
        self._record("get_messages", organization_id, tenant=tenant)
        return []


def req(request_id="r1", org="acme", **kw):
    return SwarmRequest(request_id=request_id, organization_id=org, **kw)


def audit(sm, tenant=None):
    return [(e.event_type, e.actor, e.target, e.details) for e in sm.get_audit_log(tenant=tenant)]


# ---- wiring ------------------------------------------------------------------------------------------

async def test_construction_accessors_and_health():
    bare = InMemorySwarmManager()
    assert isinstance(bare, SwarmManager) and await bare.health_check() is False
    assert bare._default_collaboration_strategy is CollaborationStrategyType.PEER_TO_PEER
    for accessor, name in [("registry", "registry"), ("conflicts", "conflict"), ("communication", "communication"),
                           ("distribution", "distribution"), ("policy", "policy"), ("security", "security")]:
        with pytest.raises(SwarmError) as err:
            getattr(bare, accessor)
        assert str(err.value) == f"{name} component not configured" and err.value.code == "UNKNOWN_ERROR"
    registry, sec = InMemoryAgentOrganizationRegistry(), InMemorySecurityManager()
    only = InMemorySwarmManager(registry=registry, session=InMemorySessionManager(), communication=Runtime(),
                                policy=InMemoryPolicyManager(), security=sec)
    assert await only.health_check() is False and only.registry is registry and only.security is sec
    assert await InMemorySwarmManager(conflict=Resolver()).health_check() is True
    events = object()
    positional = InMemorySwarmManager(*([None] * 9), events, "hub_and_spoke")
    assert positional._events is events and positional._default_collaboration_strategy == "hub_and_spoke"
    with pytest.raises(AttributeError):
        only.registry = None
    assert only._require(registry, "registry") is registry
    with pytest.raises(SwarmError, match="^thing component not configured$"):
        only._require(None, "thing")
    assert list(inspect.signature(InMemorySwarmManager.collaborate).parameters) == ["self", "request", "tenant"]
    assert inspect.iscoroutinefunction(InMemorySwarmManager.send)


def test_swarm_manager_is_abstract():
    ops = ["collaborate", "distribute", "reach_consensus", "resolve_conflict", "query", "health_check"]
    assert set(SwarmManager.__abstractmethods__) == set(ops)
    with pytest.raises(TypeError):
        type("Half", (SwarmManager,), {op: (lambda self: None) for op in ops[:-1]})()
    type("Whole", (SwarmManager,), {op: (lambda self: None) for op in ops})()


def test_tables():
    assert manager_impl.GOVERNED_OPERATIONS["register_organization"] == "register"
    assert list(manager_impl.COMMUNICATION_EVENTS) == ["send", "broadcast", "multicast", "publish", "subscribe",
                                                       "unsubscribe", "reply", "await_reply", "get_messages"]
    assert manager_impl.COMMUNICATION_EVENTS["get_messages"] == "communication.get_messages"
    assert manager_impl.EVALUATED_RULE_TYPES == frozenset({"conflict"})
    assert list(manager_impl.EXEMPT_OPERATIONS) == ["subscribers", "health_check"]
    assert manager_impl.RESOURCE_SHAPES["communication"] == "swarm/communication/<verb>:<topic or peer>"
    assert list(manager_impl.GUARD_CONTEXT_FIELDS)[-1] == "task.required_capabilities"
    assert list(manager_impl.UNGUARDED_COMPONENT_PATHS) == ["conflicts.add_conflict", "distribution.complete_assignment"]


@pytest.mark.parametrize("operation, request_kw, expected", [
    ("distribute", {"task": Task(task_id="t9")}, "swarm/task/t9"),
    ("distribute", {}, "swarm/task/"),
    ("collaborate", {}, "swarm/session/r1"),
    ("reach_consensus", {"metadata": {"proposal_id": "p"}}, "swarm/proposal/p"),
    ("reach_consensus", {"metadata": {"proposal_id": ""}}, "swarm/proposal/r1"),
    ("resolve_conflict", {"metadata": {"conflict_id": 7}}, "swarm/conflict/7"),
    ("resolve_conflict", {"metadata": {"conflict_id": None}}, "swarm/conflict/None"),
    ("resolve_conflict", {}, "swarm/conflict/"),
    ("register", {}, "swarm/organization/acme"),
    ("unregister", {"organization_id": None}, "swarm/organization/"),
    ("query", {}, "swarm/registry"),
    ("communication", {"request_id": "send:b"}, "swarm/communication/send:b"),
    ("other", {}, "swarm/other/r1"),
])
def test_resource_for(operation, request_kw, expected):
    kw = {"request_id": "r1", "organization_id": "acme", **request_kw}
    assert resource_for(operation, SwarmRequest(**kw)) == expected


# ---- the gate ------------------------------------------------------------------------------------------

def governed(**components):
    sec = components.pop("security", None) or InMemorySecurityManager()
    pol = components.pop("policy", None) or InMemoryPolicyManager()
    return InMemorySwarmManager(policy=pol, security=sec, **components), pol, sec


async def test_gate_without_governance_allows_and_leaves_no_trace():
    m = InMemorySwarmManager(conflict=Resolver())
    assert (await m.query(req())).status == "success"
    only_policy = InMemoryPolicyManager()
    await only_policy.add_rule(PolicyRule(rule_id="x", rule_type="query", action="deny"))
    refused = await InMemorySwarmManager(policy=only_policy).query(req())
    assert (refused.request_id, refused.status, refused.output, refused.metadata) == (
        "r1", "denied", {"reason": "policy denied query"}, {})


async def test_gate_verdict_paths_and_audit_order():
    m, pol, sec = governed()
    await pol.add_rule(PolicyRule(rule_id="no-beta", rule_type="query", condition="organization_id == beta",
                                  action="deny"))
    assert (await m.query(req(org="beta"))).output == {"reason": "policy denied query"}
    assert audit(sec) == [("swarm.query", "beta", "r1", {"verdict": "denied"})]
    sec.grant("gamma", "collaborate")
    assert (await m.query(req(org="gamma"))).output == {"reason": "permission denied for query"}
    assert audit(sec)[1:] == [("check_permission", "gamma", "query", {"allowed": False}),
                              ("swarm.query", "gamma", "r1", {"verdict": "denied"})]
    sec.grant_resource("delta", "swarm/session/*")
    assert (await m.query(req(org="delta"))).output == {
        "reason": "resource swarm/registry is outside the patterns granted to 'delta'"}
    sec.grant_resource("it's", "swarm/x")
    assert (await m.query(req(org="it's"))).output["reason"].endswith('granted to "it\'s"')
    sec.grant_resource("eps", "swarm/*")
    before = len(audit(sec))
    assert (await m.query(req(org="eps"))).status == "success"
    assert [e[0] for e in audit(sec)[before:]] == ["check_permission", "validate_access", "swarm.query"]


async def test_gate_strict_mode_and_empty_principal():
    m, pol, sec = governed()
    sec.set_strict(True)
    assert (await m.query(req(org=None))).output == {"reason": "permission denied for query"}
    assert audit(sec)[0][:3] == ("check_permission", "", "query")
    sec.grant("", "query")
    assert (await m.query(req(org=""))).status == "success"


async def test_gate_context_and_events():
    seen = []

    class Capture(InMemoryPolicyManager):
        async def evaluate(self, rule_type, context, *, tenant=None):
            seen.append((rule_type, dict(context), tenant))
            return True

    m, _, sec = governed(policy=Capture(), distribution=InMemoryTaskDistributor(),
                         registry=InMemoryAgentOrganizationRegistry())
    task = Task(task_id="t1", required_capabilities=["gpu"], metadata={"task_id": "over", "x": 1})
    await m.distribute(req(metadata={"tenant": "spoof", "operation": "spoof", "task": "lost", "k": "v"}, task=task),
                       tenant="t")
    rule_type, ctx, tenant = seen[-1]
    assert (rule_type, tenant) == ("distribute", "t")
    assert ctx == {"tenant": "t", "operation": "distribute", "task": {"task_id": "over", "required_capabilities": ["gpu"],
                   "x": 1}, "k": "v", "organization_id": "acme", "participants": []}
    await m._guard(req(metadata={"task": "kept"}), "query", None, event="")
    assert seen[-1][1]["task"] == "kept" and audit(sec)[-1][0] == "swarm.query"
    await m._guard(req(), "query", None, event="custom")
    assert audit(sec)[-1][0] == "swarm.custom"
    with pytest.raises(KeyError):
        await m._guard_communication(actor="a", request_id="x", verb="shout")
    n = len(audit(sec))
    await m._guard_communication(actor="", request_id="send:b", verb="send")
    assert seen[-1][1] == {"organization_id": None, "operation": "communication", "participants": [], "tenant": None}
    assert audit(sec)[n:] == [("check_permission", "", "communication", {"allowed": True}),
                              ("swarm.communication.send", "", "send:b", {"verdict": "allowed"})]


async def test_guard_or_raise_and_audit_failures():
    m, pol, sec = governed()
    await pol.add_rule(PolicyRule(rule_id="x", rule_type="unregister", action="deny"))
    with pytest.raises(SwarmError) as err:
        await m._guard_or_raise(req(), "unregister")
    assert str(err.value) == "policy denied unregister" and err.value.details == {}

    class Broken(InMemorySecurityManager):
        async def audit_log(self, *a, **k):
            raise RuntimeError("audit down")

    broken = InMemorySwarmManager(security=Broken(), conflict=Resolver())
    with pytest.raises(RuntimeError, match="audit down"):
        await broken.query(req())


# ---- collaboration and distribution ----------------------------------------------------------------

async def test_collaborate_session_lifecycle():
    sessions = InMemorySessionManager()
    engine = Engine(status="partial")
    m = InMemorySwarmManager(collaboration=engine, session=sessions)
    result = await m.collaborate(req(participants=None, metadata=None, org=None))
    creq, _ = engine.calls[0]
    assert (creq.organization_id, creq.participants, creq.task, creq.metadata) == ("", [], {}, {})
    assert creq.strategy is CollaborationStrategyType.PEER_TO_PEER
    assert (result.request_id, result.status, result.output, result.metadata) == ("r1", "partial", {"answer": 42},
                                                                                   {"m": 1})
    s = await sessions.get("r1")
    assert s.status == SessionStatus.COMPLETED and s.participants is creq.participants
    engine.status = "failed"
    assert (await m.collaborate(req("r2", metadata={"strategy": "hub_and_spoke", "task": {"t": 1}}))).status == "failed"
    assert (await sessions.get("r2")).status == SessionStatus.FAILED
    assert engine.calls[-1][0].strategy is CollaborationStrategyType.HUB_AND_SPOKE
    assert engine.calls[-1][0].task == {"t": 1}
    await m.collaborate(req("r3", task=Task(input_data={"in": 1}), metadata={"task": "ignored"}))
    assert engine.calls[-1][0].task == {"in": 1}
    with pytest.raises(ValueError):
        await m.collaborate(req("r4", metadata={"strategy": "telepathy"}))
    assert await sessions.get("r4") is None and len(engine.calls) == 3
    assert (await InMemorySwarmManager(collaboration=engine).collaborate(req())).status == "failed"


async def test_collaborate_engine_error_marks_session_failed():
    sessions = InMemorySessionManager()
    m = InMemorySwarmManager(collaboration=Engine(error=RuntimeError("engine down")), session=sessions)
    with pytest.raises(RuntimeError, match="engine down"):
        await m.collaborate(req())
    assert (await sessions.get("r1")).status == SessionStatus.FAILED


async def test_collaborate_refused_and_missing():
    m, pol, sec = governed(collaboration=Engine(), session=InMemorySessionManager())
    with pytest.raises(SwarmError, match="^collaboration component not configured$"):
        await InMemorySwarmManager(security=sec).collaborate(req())
    assert audit(sec) == []
    await pol.add_rule(PolicyRule(rule_id="x", rule_type="collaborate", action="deny"))
    assert (await m.collaborate(req())).status == "denied"
    assert await m._session.list_sessions() == [] and m._collaboration.calls == []


async def test_distribute_paths():
    registry, dist = InMemoryAgentOrganizationRegistry(), InMemoryTaskDistributor()
    m, pol, sec = governed(registry=registry, distribution=dist)
    with pytest.raises(SwarmError, match="^distribution component not configured$"):
        await InMemorySwarmManager().distribute(req(task=Task()))
    with pytest.raises(SwarmError, match="^registry component not configured$"):
        await InMemorySwarmManager(distribution=dist).distribute(req(task=Task()))
    await pol.add_rule(PolicyRule(rule_id="x", rule_type="distribute", action="deny"))
    with pytest.raises(SwarmError, match="^distribute requires request.task$"):
        await m.distribute(req())
    assert audit(sec) == []
    await pol.remove_rule("x")
    empty = await m.distribute(req(task=Task(task_id="t1")))
    assert (empty.status, empty.output, empty.metadata) == ("failed", {"error": "no eligible organization for task t1"},
                                                            {})
    await registry.register(OrganizationDescriptor(organization_id="o1"))
    done = await m.distribute(req(task=Task(task_id="t2")))
    assert done.status == "assigned" and list(done.output) == ["assignment_id", "organization_id"]
    assert done.output["organization_id"] == "o1"


# ---- consensus and conflicts ---------------------------------------------------------------------------

async def test_reach_consensus():
    engine = Consensus()
    m = InMemorySwarmManager(consensus=engine)
    none = await m.reach_consensus(req())
    assert (none.status, none.output) == ("pending", {"decision": "", "reached": False, "tally": {}, "total_votes": 0})
    votes = [{"organization_id": "a", "vote_value": "yes"}, {"organization_id": "b", "vote_value": "yes"}]
    yes = await m.reach_consensus(req(metadata={"proposal_id": "p", "votes": votes}))
    assert yes.status == "reached" and yes.output["tally"] == {"yes": 2.0} and yes.output["total_votes"] == 2
    stop = [{"organization_id": "c", "vote_value": "no"}, {"vote_value": "no"}, {"organization_id": "d"}]
    failed = await m.reach_consensus(req(metadata={"proposal_id": "p", "votes": stop}))
    assert (failed.status, failed.output) == ("failed", {"error": "vote on p requires an organization_id"})
    assert set(engine.ballots[(None, "p")]) == {"a", "b", "c"}
    with pytest.raises(TypeError):
        await m.reach_consensus(req(metadata={"proposal_id": "p", "votes": [{"proposal_id": "x"}]}))
    with pytest.raises(TypeError):
        await m.reach_consensus(req(metadata={"proposal_id": "p", "votes": [{"colour": "red"}]}))
    # The first call's metadata keeps governing the proposal.
    first = await m.reach_consensus(req("q", metadata={"consensus_strategy": "nope"}))
    assert first.output == {"error": "unknown consensus strategy: nope"}
    again = await m.reach_consensus(req("q", metadata={"consensus_strategy": "majority_vote"}))
    assert again.status == "failed"
    with pytest.raises(SwarmError, match="^consensus component not configured$"):
        await InMemorySwarmManager().reach_consensus(req())


@pytest.mark.parametrize("call, name", [
    (lambda m, t: m.resolve_conflict(req(metadata={"conflict_id": "c1"}), tenant=t), "conflict"),
    (lambda m, t: m.register_organization(OrganizationDescriptor(organization_id="o1"), tenant=t), "registry"),
])
async def test_missing_component_refused_before_the_gate_and_the_tenant(call, name):
    m, pol, sec = governed()
    sec.set_strict(True)
    for tenant in (None, "__default__"):
        with pytest.raises(SwarmError, match=f"^{name} component not configured$"):
            await call(m, tenant)
    assert audit(sec) == [] and sec.namespaces() == {}


async def test_resolve_conflict():
    resolver = Resolver()
    m, pol, sec = governed(conflict=resolver)
    with pytest.raises(SwarmError, match=r"^resolve_conflict requires metadata\['conflict_id'\]$"):
        await m.resolve_conflict(req())
    assert audit(sec)[-1] == ("swarm.resolve_conflict", "acme", "r1", {"verdict": "allowed"})
    unknown = await m.resolve_conflict(req(metadata={"conflict_id": "c1"}))
    assert (unknown.status, unknown.output) == ("failed", {"error": "unknown conflict: c1"})
    assert resolver.calls[-1] == ("c1", "priority", None)
    resolver.add_conflict("c1")
    settled = await m.resolve_conflict(req(metadata={"conflict_id": "c1"}))
    assert (settled.status, settled.output) == ("resolved", {"resolution": "winner:a", "strategy": "priority"})
    from quarlo.swarm import ConflictStrategyType
    pending = await m.resolve_conflict(req(metadata={"conflict_id": "c1", "strategy": ConflictStrategyType.VOTING}))
    assert (pending.status, pending.output) == ("pending", {"resolution": "pending_vote", "strategy": "voting"})
    assert type(pending.output["strategy"]) is str


# ---- messaging ---------------------------------------------------------------------------------------

async def test_messaging_request_ids_and_delegation():
    rt = Runtime()
    m, pol, sec = governed(communication=rt)
    env = MessageEnvelope(message=Message(sender_id="a", receiver_id="b"))
    await m.send(env, tenant="t")
    await m.broadcast("a", {"x": 1}, tenant="t")
    await m.multicast("a", {"x": 1}, ["b"], tenant="t")
    assert await m.subscribe("news", "a", tenant="t") == "sub-1"
    assert await m.unsubscribe("sub-1", "a", tenant="t") is None
    await m.publish("news", "a", {"x": 1}, tenant="t")
    await m.reply(env, "corr", tenant="t")
    await m.await_reply("corr", "a", tenant="t")
    await m.get_messages("a", tenant="t")
    gate = [(e[0], e[2]) for e in audit(sec, "t") if e[0].startswith("swarm.")]
    assert gate == [("swarm.communication.send", "send:b"), ("swarm.communication.broadcast", "broadcast:a"),
                    ("swarm.communication.multicast", "multicast:a"), ("swarm.communication.subscribe", "subscribe:news"),
                    ("swarm.communication.unsubscribe", "unsubscribe:sub-1"),
                    ("swarm.communication.publish", "publish:news"), ("swarm.communication.reply", "reply:corr"),
                    ("swarm.communication.await_reply", "await_reply:corr"),
                    ("swarm.communication.get_messages", "inbox:a")]
    assert rt.calls[1] == ("broadcast", (), {"sender_id": "a", "content": {"x": 1}, "receiver_ids": None, "tenant": "t"})
    assert rt.calls[7] == ("await_reply", ("corr", "a", 30.0), {"tenant": "t"})
    # subscribers is not gated, even when everything else is refused.
    await pol.add_rule(PolicyRule(rule_id="x", rule_type="communication", action="deny"), tenant="t")
    n = len(audit(sec, "t"))
    with pytest.raises(SwarmError, match="^policy denied communication$"):
        await m.subscribe("news", "z", tenant="t")
    assert await m.subscribers("news", tenant="t") == ["a"]
    assert len(audit(sec, "t")) == n + 1


async def test_messaging_resource_patterns_and_missing_runtime():
    rt = Runtime()
    m, _, sec = governed(communication=rt)
    sec.grant_resource("a", "swarm/communication/send:b")
    await m.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="b")))
    with pytest.raises(SwarmError, match="outside the patterns granted to 'a'"):
        await m.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="c")))
    assert [c[0] for c in rt.calls] == ["send"]
    bare = InMemorySwarmManager(security=sec)
    before = len(audit(sec))
    for call in (bare.subscribers("t"), bare.get_messages("a"), bare.send(MessageEnvelope())):
        with pytest.raises(SwarmError, match="^communication component not configured$"):
            await call
    assert len(audit(sec)) == before


# ---- registration and query ------------------------------------------------------------------------------

async def test_registration_and_query():
    registry = InMemoryAgentOrganizationRegistry(max_organizations=1)
    resolver, sessions = Resolver(), InMemorySessionManager()
    m, pol, sec = governed(registry=registry, conflict=resolver, session=sessions, collaboration=Engine())
    caps = ["gpu"]
    await m.register_organization(OrganizationDescriptor(organization_id="o1", capabilities=caps), tenant="t")
    with pytest.raises(SwarmCapacityError):
        await m.register_organization(OrganizationDescriptor(organization_id="o2"), tenant="t")
    assert audit(sec, "t")[-2:] == [("swarm.register", "o2", "register:o2", {"verdict": "allowed"}),
                                    ("swarm.register", "o2", "register:o2", {"verdict": "failed:SwarmCapacityError"})]
    resolver.add_conflict("c1", tenant="t")
    await m.collaborate(req(), tenant="t")
    result = await m.query(req("q"), tenant="t")
    assert (result.request_id, result.status, result.output) == (
        "q", "success", {"organization_count": 1, "organizations": ["o1"], "session_count": 1, "conflict_count": 1})
    assert (await m.query(req("q"), tenant="u")).output["organization_count"] == 0
    await m.unregister_organization("o1", tenant="t")
    assert await registry.list_organizations(tenant="t") == []
    sec.set_strict(True)
    with pytest.raises(SwarmError, match="^permission denied for register$"):
        await m.register_organization(OrganizationDescriptor(organization_id=""))
    assert audit(sec)[-2][:3] == ("check_permission", "", "register")
    assert (await InMemorySwarmManager().query(req())).output == {
        "organization_count": 0, "organizations": [], "session_count": 0, "conflict_count": 0}
    with pytest.raises(SwarmError, match="^registry component not configured$"):
        await InMemorySwarmManager().unregister_organization("x")


@pytest.mark.parametrize("tenant, error, text", [("__default__", ValueError, RESERVED),
                                                 (7, TypeError, "tenant must be a string or None, got int")])
async def test_bad_tenants_refused_before_the_gate(tenant, error, text):
    m = InMemorySwarmManager(conflict=Resolver(), communication=Runtime(), collaboration=Engine())
    for call in (m.query(req(), tenant=tenant), m.collaborate(req(), tenant=tenant),
                 m.get_messages("a", tenant=tenant)):
        with pytest.raises(error, match=text):
            await call
    assert m._collaboration.calls == [] and m._communication.calls == []


@pytest.mark.parametrize("operation", ["collaborate", "distribute", "reach_consensus", "resolve_conflict", "query"])
@pytest.mark.parametrize("request_, message", [
    (CollaborationRequest(participants=["a"], task={"input": "x"}),
     "request: expected SwarmRequest, got CollaborationRequest"),
    (SwarmRequest(request_id="r1", task={"input": "x"}), "request.task: expected Task or None, got dict"),
], ids=["collaboration-request", "task-as-dict"])
async def test_a_request_the_manager_cannot_read_is_a_type_error_before_anything_runs(operation, request_, message):
    resolver = Resolver()
    resolver.add_conflict("c1")
    m, pol, sec = governed(collaboration=Engine(), conflict=resolver, registry=InMemoryAgentOrganizationRegistry(),
                           session=InMemorySessionManager(), consensus=Consensus(),
                           distribution=InMemoryTaskDistributor())
    with pytest.raises(TypeError) as err:
        await getattr(m, operation)(request_)
    assert str(err.value) == message
    assert audit(sec) == [] and m._collaboration.calls == [] and resolver.calls == []


async def test_manager_keeps_tenants_apart():
    registry, sessions, resolver = InMemoryAgentOrganizationRegistry(), InMemorySessionManager(), Resolver()
    m, pol, sec = governed(registry=registry, session=sessions, conflict=resolver, collaboration=Engine())
    await pol.add_rule(PolicyRule(rule_id="d", rule_type="query", action="deny"), tenant="t2")
    sec.grant("u2", "register", tenant="t1")  # in t1, u2 may register but not collaborate
    for tenant in ("t1", "t2"):
        for org in ("u1", "u2"):
            await m.register_organization(OrganizationDescriptor(organization_id=org), tenant=tenant)
            await m.collaborate(req(f"s-{org}", org=org), tenant=tenant)
    assert (await m.query(req(org="u1"), tenant="t1")).output == {
        "organization_count": 2, "organizations": ["u1", "u2"], "session_count": 1, "conflict_count": 0}
    assert (await m.query(req(org="u1"), tenant="t2")).status == "denied"
    assert [s.session_id for s in await sessions.list_sessions(tenant="t2")] == ["s-u1", "s-u2"]
    denied = lambda t: [e[:3] for e in audit(sec, t) if e[3] == {"verdict": "denied"}]  # noqa: E731
    assert denied("t1") == [("swarm.collaborate", "u2", "s-u2")]
    assert denied("t2") == [("swarm.query", "u1", "r1")]
    assert sec.get_audit_log() == []


# ---- interleaving and cancellation ----------------------------------------------------------------------

class SlowPolicy(InMemoryPolicyManager):
    def __init__(self):
        super().__init__()
        self.gate = asyncio.Event()

    async def evaluate(self, rule_type, context, *, tenant=None):
        await self.gate.wait()
        return context["organization_id"] != "blocked"


async def test_two_interleaved_calls_on_one_manager():
    policy, sec, sessions = SlowPolicy(), InMemorySecurityManager(), InMemorySessionManager()
    m = InMemorySwarmManager(policy=policy, security=sec, session=sessions, collaboration=Engine())
    first = asyncio.ensure_future(m.collaborate(req("a", org="ok")))
    second = asyncio.ensure_future(m.collaborate(req("b", org="blocked")))
    await asyncio.sleep(0)
    assert audit(sec) == [] and await sessions.list_sessions() == []
    policy.gate.set()
    done_a, done_b = await asyncio.gather(first, second)
    assert (done_a.status, done_b.status) == ("completed", "denied")
    assert sorted(e[2:] for e in audit(sec) if e[0] == "swarm.collaborate") == [
        ("a", {"verdict": "allowed"}), ("b", {"verdict": "denied"})]
    assert [s.session_id for s in await sessions.list_sessions()] == ["a"]


async def test_cancelled_inside_gate_and_inside_component_leave_nothing_half_written():
    policy, sec, sessions = SlowPolicy(), InMemorySecurityManager(), InMemorySessionManager()
    engine = Engine(gate=asyncio.Event())
    m = InMemorySwarmManager(policy=policy, security=sec, session=sessions, collaboration=engine)
    in_gate = asyncio.ensure_future(m.collaborate(req("g")))
    await asyncio.sleep(0)
    in_gate.cancel()
    with pytest.raises(asyncio.CancelledError):
        await in_gate
    assert audit(sec) == [] and await sessions.list_sessions() == [] and engine.calls == []
    policy.gate.set()
    in_engine = asyncio.ensure_future(m.collaborate(req("e")))
    for _ in range(3):
        await asyncio.sleep(0)
    assert [s.status for s in await sessions.list_sessions()] == [SessionStatus.ACTIVE]
    in_engine.cancel()
    with pytest.raises(asyncio.CancelledError):
        await in_engine
    assert [s.status for s in await sessions.list_sessions()] == [SessionStatus.FAILED]
    assert [e[0] for e in audit(sec)] == ["check_permission", "swarm.collaborate"]


async def test_components_read_by_shape_get_the_tenant_by_keyword():
    from quarlo.swarm.interfaces import SessionManager

    class Sessions(SessionManager):
        def __init__(self):
            self.created = []

        async def create(self, session, *, tenant=None):
            self.created.append((session, tenant))

        async def get(self, session_id, *, tenant=None):
            return None

        async def close(self, session_id, *, tenant=None):
            return None

        async def list_sessions(self, status=None, *, tenant=None):
            return [s for s, t in self.created if t == tenant]

    sessions = Sessions()
    m = InMemorySwarmManager(collaboration=Engine(), session=sessions)
    await m.collaborate(req(), tenant="t")
    [(session, tenant)] = sessions.created
    assert tenant == "t" and session.status == SessionStatus.COMPLETED and session.session_id == "r1"
    assert (await m.query(req(), tenant="t")).output["session_count"] == 1
    assert (await m.query(req())).output["session_count"] == 0
