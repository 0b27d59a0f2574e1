import asyncio
import logging
import types

import pytest

from quarlo.events import EventEmitter
from quarlo.providers.base import LLMProvider
from quarlo.runtime.agent import AgentRuntime
from quarlo.swarm import (Conflict, ConflictResolutionError, ConflictStrategyType, InMemoryAgentOrganizationRegistry,
                          OrganizationDescriptor, PolicyRule, Proposal, SwarmCapacityError, Vote)
from quarlo.swarm.conflict import InMemoryConflictResolver
from quarlo.swarm.conflict import strategies as strategies_pkg
from quarlo.swarm.conflict.strategies import (CapabilityStrategy, ConfidenceStrategy, HumanStrategy,
                                              MediationStrategy, PolicyStrategy, PriorityStrategy, VotingStrategy)
from quarlo.swarm.conflict.strategies.result import descriptors, resolution, winner_by
from quarlo.swarm.conflict.types import ConflictContext
from quarlo.swarm.consensus import InMemoryConsensusEngine
from quarlo.swarm.interfaces import ConflictResolver


def org(org_id, **kw):
    return OrganizationDescriptor(organization_id=org_id, **kw)


def ctx(a, b, **kw):
    return {"tenant": None, "org_a": a, "org_b": b, **kw}


CONFLICT = Conflict(conflict_id="c-7", organization_a="b-org", organization_b="a-org")


# ---- helpers ---------------------------------------------------------------------------------

def test_winner_by_and_descriptors():
    a, b = org("b-org", confidence=0.9), org("a-org", confidence=0.4)
    conf = lambda d: d.confidence
    assert winner_by(CONFLICT, ctx(a, b), conf, True) == "b-org"
    assert winner_by(CONFLICT, ctx(a, b), conf, False) == "a-org"
    for largest in (True, False):
        assert winner_by(CONFLICT, ctx(org("b-org"), org("a-org")), conf, largest) == "a-org"
    same_a, same_b = org("x", priority=2), org("x", priority=2.0)
    assert winner_by(CONFLICT, ctx(same_a, same_b), lambda d: d.priority, False) == "x"
    seen = []

    def score(d):
        seen.append(d.organization_id)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        winner_by(CONFLICT, ctx(a, b), score, True)
    assert seen == ["b-org"]
    for context in ({"org_a": a}, {"org_a": a, "org_b": None}):
        with pytest.raises(ConflictResolutionError, match="^conflict c-7: descriptors for both parties are required$"):
            winner_by(CONFLICT, context, score, True)
    assert descriptors(CONFLICT, {"org_a": 1, "org_b": "x"}) == (1, "x")


def test_resolution_records():
    r1 = resolution(CONFLICT, "priority", "winner:x")
    r2 = resolution(CONFLICT, ConflictStrategyType.PRIORITY, "t", winner="x")
    assert r1.strategy is ConflictStrategyType.PRIORITY and r2.strategy is ConflictStrategyType.PRIORITY
    assert r1.metadata == {} and r2.metadata == {"winner": "x"} and r1.resolution_id != r2.resolution_id
    assert len(r1.resolution_id) == 36 and r1.conflict_id == "c-7"
    with pytest.raises(ValueError):
        resolution(CONFLICT, "majority_vote", "x")
    c = ConflictContext()
    assert (c.conflict_id, c.parties, c.strategy, c.metadata) == ("", [], "priority", {})
    assert strategies_pkg.__all__ == ["PriorityStrategy", "CapabilityStrategy", "HumanStrategy", "PolicyStrategy",
                                      "ConfidenceStrategy", "VotingStrategy", "MediationStrategy"]


@pytest.mark.parametrize("strategy,a,b,winner", [
    (PriorityStrategy(), org("p1", priority=1), org("p5", priority=5), "p1"),
    (PriorityStrategy(), org("zed"), org("abe"), "abe"),
    (PriorityStrategy(), org("p1", priority="1"), org("p0", priority=3), "p1"),
    (CapabilityStrategy(), org("three", capabilities=["a", "b", "c"]), org("two", capabilities=["a", "a"]), "three"),
    (CapabilityStrategy(), org("zz", capabilities=["a", "a", "a"]), org("aa", capabilities=["a", "b"]), "zz"),
    (CapabilityStrategy(), org("zz"), org("aa"), "aa"),
    (ConfidenceStrategy(), org("hi", confidence=0.9), org("lo"), "hi"),
    (ConfidenceStrategy(), org("zz"), org("aa"), "aa"),
])
async def test_ranked_strategies(strategy, a, b, winner):
    out = await strategy.resolve(CONFLICT, ctx(a, b))
    assert out.resolution == f"winner:{winner}" and out.metadata == {"winner": winner}
    assert out.strategy == strategy.name


async def test_ranked_strategy_needs_both_parties():
    with pytest.raises(ConflictResolutionError):
        await PriorityStrategy().resolve(CONFLICT, {"org_a": org("x")})


# ---- voting and policy -------------------------------------------------------------------------

class StandInPolicy:
    """The shape of the swarm policy manager's evaluate: rules of the type, enabled, by priority; the first
    whose condition (here a callable) holds decides; none holding allows."""

    def __init__(self, *rules):
        self.rules = list(rules)
        self.calls = []

    async def evaluate(self, rule_type, context, *, tenant=None):
        self.calls.append((rule_type, dict(context), tenant))
        for rule in sorted((r for r in self.rules if r.rule_type == rule_type and r.enabled), key=lambda r: r.priority):
            if rule.metadata["when"](context):
                return rule.action != "deny"
        return True


async def test_voting_strategy():
    engine = InMemoryConsensusEngine()
    await engine.propose(Proposal(proposal_id="p"), tenant="T")
    c = Conflict(conflict_id="c", organization_a="org-1", organization_b="org-2", metadata={"proposal_id": "p"})
    for context, conflict in (({"tenant": "T"}, c), ({"consensus": engine}, Conflict(metadata={"proposal_id": ""}))):
        with pytest.raises(ConflictResolutionError,
                           match=r"^voting resolution needs a consensus engine and metadata\['proposal_id'\]$"):
            await VotingStrategy().resolve(conflict, context)
    pending = await VotingStrategy().resolve(c, {"consensus": engine, "tenant": "T"})
    assert pending.resolution == "pending_vote" and pending.metadata == {"reached": False, "decision": ""}
    await engine.vote(Vote(proposal_id="p", organization_id="x", vote_value="org-2"), tenant="T")
    won = await VotingStrategy().resolve(c, {"consensus": engine, "tenant": "T"})
    assert won.resolution == "winner:org-2" and list(won.metadata) == ["reached", "decision"]
    from quarlo.swarm import ConsensusError
    with pytest.raises(ConsensusError, match="unknown proposal: p"):
        await VotingStrategy().resolve(c, {"consensus": engine})  # no tenant: the default one


async def test_policy_strategy_with_a_stand_in():
    c = Conflict(conflict_id="c", organization_a="A", organization_b="B",
                 metadata={"organization_a": "shown", "region": "eu"})
    with pytest.raises(ConflictResolutionError, match="^policy resolution needs a policy manager$"):
        await PolicyStrategy().resolve(c, {})
    allow = StandInPolicy()
    out = await PolicyStrategy().resolve(c, {"policy": allow, "tenant": "T"})
    assert out.resolution == "winner:A" and out.metadata == {"winner": "A", "allowed": True}
    assert allow.calls == [("conflict", {"organization_a": "shown", "organization_b": "B", "region": "eu"}, "T")]
    deny = PolicyRule(rule_type="conflict", action="deny", metadata={"when": lambda f: f["region"] == "eu"})
    out = await PolicyStrategy().resolve(c, {"policy": StandInPolicy(deny)})
    assert out.resolution == "winner:B" and out.metadata["allowed"] is False
    deny.enabled = False
    assert (await PolicyStrategy().resolve(c, {"policy": StandInPolicy(deny)})).resolution == "winner:A"


# ---- mediation and human ------------------------------------------------------------------------

class ScriptedChat(LLMProvider):
    def __init__(self, *answers):
        self.answers = list(answers)
        self.seen = []

    @property
    def name(self):
        return "scripted"

    async def conversation(self, messages, **kw):
        self.seen.append([(m.role, m.content) for m in messages])
        answer = self.answers.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer

    async def complete(self, prompt, **kw):
        return self.answers.pop(0)

    def stream(self, prompt, **kw):
        raise AssertionError("mediation does not stream")

    async def embed(self, text):
        return [0.0]


async def test_mediation_through_the_agent_runtime():
    provider = ScriptedChat("Split the region.")
    runtime = AgentRuntime(provider=provider)
    c = Conflict(conflict_id="c7", organization_a="org-a", organization_b="org-b", description="both claim ['eu']",
                 metadata={"position_a": "all of it", "position_b": 3})
    out = await MediationStrategy().resolve(c, {"agent_runtime": runtime, "tenant": "t1"})
    assert out.resolution == "Split the region." and out.metadata == {"mediator": "chat"}
    prompt = provider.seen[0][-1][1]
    assert prompt == ("Mediate this conflict between two organizations and state the fairest resolution.\n"
                      "Party A (org-a): all of it\nParty B (org-b): 3\nConflict: both claim ['eu']")
    with pytest.raises(ConflictResolutionError, match="^mediation resolution needs an agent runtime$"):
        await MediationStrategy().resolve(c, {"tenant": "t1"})


async def test_mediation_conversation_ids_and_failure():
    seen = []

    class Runtime:
        def __init__(self, status):
            self.status = status

        async def execute(self, request):
            seen.append((request.name, request.conversation_id, request.input))
            from quarlo.runtime.agent import AgentResult, AgentStatus, AgentUsage
            return AgentResult("", "chat", "chat", 1, [], AgentUsage(), 0.0, AgentStatus(self.status), {})

    from quarlo.runtime.agent import AgentStatus
    c = Conflict(conflict_id="c7", organization_a="a", organization_b="b")
    for tenant, expected in ((None, "swarm-mediation:-:c7"), ("-", "swarm-mediation:n-:c7"),
                             ("t1", "swarm-mediation:nt1:c7")):
        out = await MediationStrategy().resolve(c, {"agent_runtime": Runtime("completed"), "tenant": tenant})
        assert seen[-1][:2] == ("chat", expected) and out.resolution == ""
    assert seen[-1][2].endswith("Party A (a): \nParty B (b): \nConflict: ")
    with pytest.raises(ConflictResolutionError, match="^mediation agent failed: timeout$"):
        await MediationStrategy().resolve(c, {"agent_runtime": Runtime(AgentStatus.TIMEOUT)})


async def test_human_strategy():
    h = HumanStrategy()
    for meta in ({}, {"human_resolution": ""}):
        out = await h.resolve(Conflict(metadata=meta), {})
        assert out.resolution == "pending_human" and out.metadata == {"reached": False}
    out = await h.resolve(Conflict(metadata={"human_resolution": "org-b", "resolved_by": "ops-lead"}), {})
    assert out.resolution == "org-b" and out.metadata == {"decided_by": "ops-lead"}
    assert (await h.resolve(Conflict(metadata={"human_resolution": 42}), {})).resolution == "42"


# ---- resolver ----------------------------------------------------------------------------------

async def registry_of(*specs, tenant=None):
    reg = InMemoryAgentOrganizationRegistry()
    for org_id, claims in specs:
        meta = {} if claims is None else {"exclusive_capabilities": claims}
        await reg.register(org(org_id, metadata=meta), tenant=tenant)
    return reg


async def test_detect_pairs_once():
    reg = await registry_of(("a", ["search", "billing"]), ("b", ["billing", "search", "x"]), ("c", ["search"]),
                            ("d", None))
    r = InMemoryConflictResolver(reg)
    assert isinstance(r, ConflictResolver)
    found = await r.detect()
    assert [(c.organization_a, c.organization_b) for c in found] == [("a", "b"), ("a", "c"), ("b", "c")]
    first = found[0]
    assert first.description == "both claim ['billing', 'search']" and first.metadata == {
        "capabilities": ["billing", "search"]}
    assert first.conflict_type == "exclusive_capability" and first.resolution is None and len(first.conflict_id) == 36
    assert len(await r.detect()) == 3 and len(await r.get_conflicts()) == 3
    assert [c.organization_b for c in await r.detect(["c"])] == ["c", "c"] and await r.detect([]) == []
    await reg.unregister("a")
    await reg.register(org("a", metadata={"exclusive_capabilities": ["search"]}))
    again = await r.detect()
    assert ("b", "a") in [(c.organization_a, c.organization_b) for c in again] and len(again) == 5
    bare = InMemoryConflictResolver()
    assert await bare.detect() == [] and bare.namespaces() == {}


class Name(str):
    pass


def pairwise(specs):
    """The plain pairwise scan: (a, b, description, capabilities) in detection order."""
    out = []
    for i, (a, claims_a) in enumerate(specs):
        mine = set(claims_a or [])
        for b, claims_b in specs[i + 1:]:
            shared = sorted(mine & set(claims_b or []))
            if shared:
                out.append((a, b, f"both claim {shared!r}", shared))
    return out


@pytest.mark.parametrize("odd", [
    ["it's", 'say "hi"', "back\\slash", "caf\u00e9", "tab\tnew\nline", "\x7f", "\U0001F600", "\ud800", "", "a b"],
    [Name("x"), Name("it's"), "y"],  # names that are not all exact str: compared by Python's equality
])
async def test_detect_matches_the_pairwise_scan(odd):
    import random
    rng = random.Random(11)
    names = [f"cap-{i:04d}" for i in range(700)] + odd
    specs = []
    for i in range(320):  # 320 x 14 names: enough to run the scan off the event loop
        claims = rng.sample(names, 14) + rng.sample(odd, 1)
        shape = i % 4
        specs.append((f"org-{i:03d}", claims if shape == 0 else tuple(claims) if shape == 1 else
                      iter(claims) if shape == 2 else set(claims)))
    specs.append(("none", None))
    reg = InMemoryAgentOrganizationRegistry()
    kept = []
    for org_id, claims in specs:
        claims = list(claims) if claims is not None and not isinstance(claims, (list, tuple, set)) else claims
        kept.append((org_id, claims))
        await reg.register(org(org_id, metadata={} if claims is None else {"exclusive_capabilities": claims}))
    want = pairwise(kept)
    resolver = InMemoryConflictResolver(reg)
    found = await resolver.detect()
    assert [(c.organization_a, c.organization_b, c.description, c.metadata["capabilities"]) for c in found] == want
    assert len(want) > 300 and len({c.conflict_id for c in found}) == len(found)
    # A repeat finds every pair among those seen (by the ids' identity): nothing is stored twice.
    again = await resolver.detect()
    assert [c.conflict_id for c in again] == [c.conflict_id for c in found]
    assert len(await resolver.get_conflicts()) == len(want)


async def test_detect_names_that_do_not_sort_raise_as_sorting_does():
    r = InMemoryConflictResolver(await registry_of(("a", [1, "one"]), ("b", ["one", 1])))
    with pytest.raises(TypeError, match="not supported between"):
        await r.detect()


class SlowRegistry(InMemoryAgentOrganizationRegistry):
    """A registry whose listing suspends, so that two detections interleave."""

    async def list_organizations(self, *, tenant=None):
        listed = await super().list_organizations(tenant=tenant)
        await asyncio.sleep(0)
        return listed


@pytest.mark.parametrize("count", [4, 400])  # a scan on the event loop, and one on a worker thread
async def test_concurrent_detections_store_each_conflict_once(count):
    reg = SlowRegistry()
    for i in range(count):
        await reg.register(org(f"o{i}", metadata={"exclusive_capabilities": ["x"] + [f"c{i}-{k}" for k in range(14)]}))
    r = InMemoryConflictResolver(reg)
    first, second = await asyncio.gather(r.detect(), r.detect())
    pairs = count * (count - 1) // 2
    assert len(await r.get_conflicts()) == pairs and len(first) == len(second) == pairs
    assert [c.conflict_id for c in first] == [c.conflict_id for c in second]


class Costly:
    """Counts calls under `kind` and moves the package's manual clock on by 0.5 ms each: work that
    takes time, so a long enough detection spends the loop's slice in each of its steps."""

    def __init__(self, clock):
        self.clock, self.calls = clock, {"claims": 0, "hash": 0, "contains": 0}

    def __call__(self, kind):
        self.calls[kind] += 1
        self.clock.advance(0.0005)


def costly_world(cost, count, names_of):
    class Id(str):
        def __hash__(self):
            cost("hash")
            return str.__hash__(self)

    class Claims:
        def __init__(self, names):
            self.names = names

        def __iter__(self):
            cost("claims")
            return iter(self.names)

    class Parties(list):
        def __contains__(self, item):
            cost("contains")
            return list.__contains__(self, item)

    class Listing:
        def __init__(self):
            self.descriptors = [types.SimpleNamespace(organization_id=Id(f"o{i:03d}"),
                                                      metadata={"exclusive_capabilities": Claims(names_of(i))})
                                for i in range(count)]

        async def list_organizations(self, *, tenant=None):
            return list(self.descriptors)

    return Listing(), Parties


def str_claims(i):
    return [f"g{i % 20}"] + [f"c{i}-{k}" for k in range(14)]


@pytest.mark.parametrize("names_of", [
    str_claims,  # 300 x 15 exact str names: the scan runs on a worker
    lambda i: [Name(f"g{i % 40}"), Name(f"h{i % 50}") if i % 2 else f"s{i % 50}"],  # compared by equality
])
async def test_a_large_detection_gives_the_loop_passes_in_each_step(clock, names_of):
    cost = Costly(clock)
    registry, Parties = costly_world(cost, 300, names_of)
    want = pairwise([(d.organization_id, d.metadata["exclusive_capabilities"].names) for d in registry.descriptors])
    r = InMemoryConflictResolver(registry)
    seen_between = []
    done = False

    async def other():
        while not done:
            seen_between.append(dict(cost.calls))
            await asyncio.sleep(0)

    watcher = asyncio.ensure_future(other())
    found = await r.detect(Parties(d.organization_id for d in registry.descriptors))
    done = True
    await watcher
    assert [(c.organization_a, c.organization_b, c.description, c.metadata["capabilities"]) for c in found] == want
    total = dict(cost.calls)
    assert total["claims"] == 300 and total["contains"] == len(want)
    # The ids are filed by their text: their own __hash__ runs nowhere in the store, so storing
    # holds no code of the caller's that takes time.
    assert total["hash"] == 0
    for kind in ("claims", "contains"):  # the other task ran in the middle of the steps that run it
        assert any(0 < seen[kind] < total[kind] for seen in seen_between), kind
    assert [c.conflict_id for c in await r.detect()] == [c.conflict_id for c in found]  # nothing new


async def test_interleaved_large_detections_store_each_conflict_once(clock):
    registry, _ = costly_world(Costly(clock), 300, str_claims)
    want = pairwise([(d.organization_id, d.metadata["exclusive_capabilities"].names) for d in registry.descriptors])
    r = InMemoryConflictResolver(registry)
    first, second = await asyncio.gather(r.detect(), r.detect())
    stored = await r.get_conflicts()
    assert [(c.organization_a, c.organization_b, c.description) for c in stored] == [w[:3] for w in want]
    assert [c.conflict_id for c in first] == [c.conflict_id for c in second] == [c.conflict_id for c in stored]


async def test_resolver_keeps_the_very_conflicts_and_any_mapping_of_strategies():
    import types
    c = Conflict(conflict_id="c1", organization_a="a", organization_b="b")
    got = []

    class Taker:
        name = "taker"

        async def resolve(self, conflict, context):
            got.append(conflict)
            return resolution(conflict, "priority", "done")

    r = InMemoryConflictResolver(strategies=types.MappingProxyType({"take": Taker()}))
    r.add_conflict(c)
    assert (await r.get_conflicts())[0] is c and (await r.detect())[0] is c
    await r.resolve("c1", "take")
    assert got == [c] and got[0] is c and c.resolution == "done"
    with pytest.raises(ConflictResolutionError, match="^unknown conflict strategy: priority$"):
        await r.resolve("c1", "priority")


@pytest.mark.parametrize("tenant, error, text", [
    ("__default__", ValueError, "reserved for the implicit default namespace"),
    (7, TypeError, "tenant must be a string or None, got int")])
async def test_resolver_refuses_bad_tenants(tenant, error, text):
    reg = await registry_of(("a", ["x"]), ("b", ["x"]))
    r = InMemoryConflictResolver(reg)
    r.add_conflict(Conflict(conflict_id="c1", organization_a="a", organization_b="b"))
    for call in (lambda: r.detect(tenant=tenant), lambda: r.resolve("c1", "priority", tenant=tenant),
                 lambda: r.record_human_resolution("c1", "a", tenant=tenant), lambda: r.get_conflicts(tenant=tenant)):
        with pytest.raises(error, match=text):
            await call()
    with pytest.raises(error, match=text):
        r.add_conflict(Conflict(conflict_id="c2"), tenant=tenant)
    assert r.namespaces() == {"__default__": {"c1"}} and (await r.get_conflicts())[0].resolution is None


async def test_resolve_settles_emits_and_pending():
    events = EventEmitter()
    got = []
    events.on("swarm.conflict.resolved", lambda e: got.append(dict(e.data)))
    reg = await registry_of(("a", None), ("b", None))
    (await reg.get("a")).priority = 1
    r = InMemoryConflictResolver(reg, events=events)
    r.add_conflict(Conflict(conflict_id="c1", organization_a="b", organization_b="a"))
    res = await r.resolve("c1", "priority")
    assert res.resolution == "winner:a" and (await r.get_conflicts())[0].resolution == "winner:a"
    assert got == [{"conflict_id": "c1", "strategy": "priority", "resolution": "winner:a"}]
    assert await r.detect() == []
    r.add_conflict(Conflict(conflict_id="c2", organization_a="a", organization_b="b"))
    pending = await r.resolve("c2", "human")
    assert pending.resolution == "pending_human" and [c.conflict_id for c in await r.detect()] == ["c2"]
    await r.record_human_resolution("c2", "b")
    assert (await r.get_conflicts())[1].metadata == {"human_resolution": "b", "resolved_by": ""}
    assert (await r.resolve("c2", "human")).resolution == "b" and await r.detect() == []
    with pytest.raises(ConflictResolutionError, match="^unknown conflict: nope$"):
        await r.resolve("nope", "nope")
    with pytest.raises(ConflictResolutionError, match="^unknown conflict strategy: majority_vote$"):
        await r.resolve("c1", "majority_vote")
    with pytest.raises(ConflictResolutionError, match="^unknown conflict: nope$"):
        await r.record_human_resolution("nope", "x")


async def test_custom_table_and_context():
    seen = []

    class Recorder:
        name = "other"

        async def resolve(self, conflict, context):
            seen.append(dict(context))
            return resolution(conflict, "priority", "done")

    engine, policy, runtime = object(), object(), object()
    r = InMemoryConflictResolver(None, engine, runtime, policy, strategies={"mine": Recorder()})
    r.add_conflict(Conflict(conflict_id="c", organization_a="a", organization_b="b"), tenant="T")
    assert (await r.resolve("c", "mine", tenant="T")).resolution == "done"
    assert seen == [{"tenant": "T", "consensus": engine, "agent_runtime": runtime, "policy": policy}]
    with pytest.raises(ConflictResolutionError):
        await r.resolve("c", "priority", tenant="T")


async def test_eviction(caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.swarm.conflict.in_memory")
    r = InMemoryConflictResolver(max_conflicts=2)
    r.add_conflict(Conflict(conflict_id="o1"))
    r.add_conflict(Conflict(conflict_id="o2"))
    r.add_conflict(Conflict(conflict_id="s1", resolution="done"))
    assert r.namespaces() == {"__default__": {"o1", "o2"}}
    r.add_conflict(Conflict(conflict_id="o3"))
    r.add_conflict(Conflict(conflict_id="o4"))
    assert len(r.namespaces()["__default__"]) == 4
    texts = [rec.getMessage() for rec in caplog.records]
    assert sum("settled conflicts are being evicted" in t for t in texts) == 1
    assert sum("none of the excess is settled" in t for t in texts) == 1
    aged = InMemoryConflictResolver(max_conflicts=2)
    for cid, res in (("s1", "x"), ("s2", "x"), ("o1", None), ("s3", "x")):
        aged.add_conflict(Conflict(conflict_id=cid, resolution=res))
    assert aged.namespaces()["__default__"] == {"o1", "s3"}
    for cap in (None, 0, -1):
        free = InMemoryConflictResolver(max_conflicts=cap)
        for i in range(5):
            free.add_conflict(Conflict(conflict_id=str(i), resolution="x"))
        assert len(free.namespaces()["__default__"]) == 5


async def test_resolver_tenants():
    reg = InMemoryAgentOrganizationRegistry()
    for tenant in ("A", "B"):
        for org_id in ("u1", "u2"):
            await reg.register(org(org_id, metadata={"exclusive_capabilities": ["x"]}), tenant=tenant)
    r = InMemoryConflictResolver(reg, max_namespaces=1)
    assert len(await r.detect(tenant="A")) == 1
    with pytest.raises(SwarmCapacityError):
        await r.detect(tenant="B")
    assert await r.get_conflicts(tenant="B") == []
    r2 = InMemoryConflictResolver(reg)
    for tenant in ("A", "B"):
        await r2.detect(tenant=tenant)
    a_id = (await r2.get_conflicts(tenant="A"))[0].conflict_id
    with pytest.raises(ConflictResolutionError):
        await r2.resolve(a_id, "priority", tenant="B")
    await r2.resolve(a_id, "priority", tenant="A")
    assert (await r2.get_conflicts(tenant="B"))[0].resolution is None
    assert set(r2.namespaces()) == {"A", "B"}
