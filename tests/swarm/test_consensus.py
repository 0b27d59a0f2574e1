import logging

import pytest

from quarlo.swarm import ConsensusError, OrganizationExtensionRegistry, Proposal, SwarmCapacityError, Vote
from quarlo.swarm.consensus import InMemoryConsensusEngine
from quarlo.swarm.consensus import strategies as strategies_pkg
from quarlo.swarm.consensus.strategies import (ConfidenceStrategy, HumanStrategy, LeaderStrategy, MajorityVoteStrategy,
                                               RuleStrategy, TimeoutStrategy, WeightedVoteStrategy)
from quarlo.swarm.consensus.strategies.tally import top
from quarlo.swarm.consensus.types import ConsensusContext, ConsensusOutcome
from quarlo.swarm.interfaces import ConsensusEngine
from quarlo.swarm.types.enums import ConsensusStrategyType


def votes(*pairs):
    out = []
    for i, p in enumerate(pairs):
        value, conf = (p, 0.5) if isinstance(p, str) else p
        out.append(Vote(organization_id=f"o{i}", vote_value=value, confidence=conf))
    return out


# ---- records and tally ------------------------------------------------------------------------

@pytest.mark.parametrize("tally,expected", [
    ({}, ("", False)), ({"yes": 1.0}, ("yes", True)), ({"yes": 2.0, "no": 2.0}, ("tie", False)),
    ({"a": 1.0, "b": 3.0, "c": 3.0}, ("tie", False)), ({"a": 3.0, "b": 2.0, "c": 2.0}, ("a", True)),
    ({"b": 1.0, "a": 5.0}, ("a", True)), ({"yes": -1.0}, ("yes", True)), ({"tie": 2.0, "no": 1.0}, ("tie", True)),
    ({"": 1.0}, ("", True)), ({"a": 0.1 + 0.2, "b": 0.3}, ("a", True)),
])
def test_top(tally, expected):
    before = list(tally.items())
    assert top(tally) == expected and list(tally.items()) == before


def test_records():
    a, b = ConsensusOutcome(), ConsensusOutcome()
    a.tally["x"] = 1.0
    assert b.tally == {} and (b.decision, b.reached, b.total_votes) == ("", False, 0)
    assert ConsensusContext().strategy == "majority_vote" and ConsensusContext().participants == []
    assert ConsensusOutcome("p", reached=True) != ConsensusOutcome("p")
    assert strategies_pkg.__all__ == ["MajorityVoteStrategy", "WeightedVoteStrategy", "ConfidenceStrategy",
                                      "LeaderStrategy", "RuleStrategy", "HumanStrategy", "TimeoutStrategy"]


# ---- strategies ------------------------------------------------------------------------------

@pytest.mark.parametrize("cls,ballots,decision,reached,tally", [
    (MajorityVoteStrategy, [], "", False, {}),
    (MajorityVoteStrategy, ["yes", "no", "yes"], "yes", True, {"yes": 2.0, "no": 1.0}),
    (MajorityVoteStrategy, ["a", "b", "b", "c", "c"], "tie", False, {"a": 1.0, "b": 2.0, "c": 2.0}),
    (MajorityVoteStrategy, [("yes", 0.1), ("yes", 0.1), ("no", 1.0)], "yes", True, {"yes": 2.0, "no": 1.0}),
    (WeightedVoteStrategy, [("yes", 0.1), ("yes", 0.1), ("no", 1.0)], "no", True, {"yes": 0.2, "no": 1.0}),
    (WeightedVoteStrategy, [("yes", 0.6), ("no", 0.6)], "tie", False, {"yes": 0.6, "no": 0.6}),
    (WeightedVoteStrategy, [("a", 0.1), ("a", 0.2), ("b", 0.3)], "a", True, {"a": 0.1 + 0.2, "b": 0.3}),
    (WeightedVoteStrategy, [("yes", 0)], "yes", True, {"yes": 0.0}),
])
async def test_vote_counting(cls, ballots, decision, reached, tally):
    out = await cls().decide(Proposal(proposal_id="p", metadata={"threshold": 9}), votes(*ballots))
    assert (out.decision, out.reached, out.tally, out.total_votes) == (decision, reached, tally, len(ballots))
    assert list(out.tally) == list(tally) and out.strategy == cls().name and out.proposal_id == "p"


async def test_weighted_vote_refuses_a_non_number():
    with pytest.raises(TypeError):
        await WeightedVoteStrategy().decide(Proposal(), [Vote(vote_value="a", confidence="high")])


def reference_tally(ballots, weighted):
    sums = {}
    for v in ballots:
        sums[v.vote_value] = sums.get(v.vote_value, 0.0) + (v.confidence if weighted else 1.0)
    return sums


class EqualText(str):
    """A vote value equal to its text, hashed alike, but a different object each time."""


async def test_tallies_match_python_over_many_values_and_shapes():
    import random
    rng = random.Random(5)
    # 600 distinct values (more than the strategies' identity table holds), each ballot's value a fresh
    # object equal to its text, then the same ballots as a tuple, a generator and a list of subclass ballots.
    texts = [f"v{i}" for i in range(600)]
    ballots = [Vote(organization_id=f"o{i}", vote_value="".join(rng.choice(texts)), confidence=rng.random())
               for i in range(5000)]
    ballots += [Vote(organization_id="n", vote_value=7, confidence=2), Vote(organization_id="m", vote_value=7.0)]

    class Ballot(Vote):
        pass

    shaped = [Ballot(organization_id=v.organization_id, vote_value=EqualText(v.vote_value) if isinstance(
        v.vote_value, str) else v.vote_value, confidence=v.confidence) for v in ballots]
    for strategy, weighted in ((MajorityVoteStrategy(), False), (WeightedVoteStrategy(), True)):
        for given, source in ((ballots, ballots), (tuple(ballots), ballots), ((v for v in ballots), ballots),
                              (shaped, shaped)):
            want = reference_tally(source, weighted)
            out = await strategy.decide(Proposal(), given)
            assert out.tally == want and list(out.tally) == list(want) and out.total_votes == len(ballots)
            assert all(k is w for k, w in zip(out.tally, want))  # keyed by the first object of each value
    with pytest.raises(TypeError, match="unhashable"):
        await MajorityVoteStrategy().decide(Proposal(), [Vote(vote_value=["x"])])
    with pytest.raises(TypeError):
        await WeightedVoteStrategy().decide(Proposal(), [Vote(vote_value="a"), Vote(vote_value="a", confidence=None)])


@pytest.mark.parametrize("meta,ballots,decision,reached,threshold", [
    ({}, [], "", False, 0.7),
    ({}, [("A", 0.9)], "A", True, 0.7),
    ({}, [("A", 0.5)], "below_threshold", False, 0.7),
    ({"threshold": "0.75"}, [("A", 0.5), ("A", 1.0)], "A", True, 0.75),
    ({}, [("A", 0.75)] * 3 + [("B", 1.0)], "B", True, 0.7),
    ({}, [("A", 0.25), ("B", 0.25)], "tie", False, 0.7),
    ({"threshold": 1}, [("A", 0.99)], "below_threshold", False, 1.0),
])
async def test_confidence(meta, ballots, decision, reached, threshold):
    out = await ConfidenceStrategy().decide(Proposal(metadata=meta), votes(*ballots))
    assert (out.decision, out.reached) == (decision, reached) and out.metadata == {"threshold": threshold}
    assert isinstance(out.metadata["threshold"], float)


async def test_timeout():
    t = TimeoutStrategy()
    for meta in ({}, {"deadline": None}):
        with pytest.raises(ConsensusError, match=r"timeout strategy requires metadata\['deadline'\]"):
            await t.decide(Proposal(metadata=meta), [])
    pending = await t.decide(Proposal(metadata={"deadline": 100, "now": 99.5}), votes("A", "B", "A"))
    assert (pending.decision, pending.reached, pending.total_votes, pending.tally, pending.metadata) == \
        ("pending", False, 3, {}, {})
    done = await t.decide(Proposal(metadata={"deadline": "100", "now": 150}), votes("A", "B", "A"))
    assert (done.decision, done.reached, done.tally, done.metadata) == ("A", True, {"A": 2.0, "B": 1.0},
                                                                        {"deadline": 100.0})
    at = await t.decide(Proposal(metadata={"deadline": 100, "now": 100}), votes(("A", 0.1), ("B", 1.0)))
    assert (at.decision, at.reached) == ("tie", False)
    import time
    assert (await t.decide(Proposal(metadata={"deadline": time.time() + 3600}), [])).decision == "pending"
    with pytest.raises(ValueError):
        await t.decide(Proposal(metadata={"deadline": "2026-01-01"}), [])


async def test_leader():
    s = LeaderStrategy()
    for meta in ({}, {"leader_id": ""}):
        with pytest.raises(ConsensusError, match=r"leader strategy requires metadata\['leader_id'\]"):
            await s.decide(Proposal(metadata=meta), [])
    out = await s.decide(Proposal(metadata={"leader_id": "L"}), votes("a", "b", "c"))
    assert (out.decision, out.reached, out.total_votes, out.metadata) == ("pending_leader", False, 3, {"leader_id": "L"})
    ballots = [Vote(organization_id="L", vote_value="approve"), Vote(organization_id="x", vote_value="no"),
               Vote(organization_id="L", vote_value="")]
    out = await s.decide(Proposal(metadata={"leader_id": "L"}), ballots)
    assert (out.decision, out.reached, out.tally) == ("", True, {"": 1.0})
    assert (await s.decide(Proposal(metadata={"leader_id": 7}), [Vote(organization_id="7")])).reached is False


@pytest.mark.parametrize("meta,ballots,decision,reached,details", [
    ({}, [], "no_quorum", False, {"quorum": 1, "threshold": 0.5}),
    ({}, ["approve", "approve", "no", "maybe"], "approve", True, {"quorum": 1, "threshold": 0.5, "ratio": 0.5}),
    ({}, ["approve", "no", "no"], "rejected", True, {"quorum": 1, "threshold": 0.5, "ratio": 1 / 3}),
    ({"quorum": 3}, ["approve", "approve"], "no_quorum", False, {"quorum": 3, "threshold": 0.5}),
    ({"quorum": "2"}, ["approve", "approve"], "approve", True, {"quorum": 2, "threshold": 0.5, "ratio": 1.0}),
    ({"quorum": 2.7}, ["Approve", "approve"], "approve", True, {"quorum": 2, "threshold": 0.5, "ratio": 0.5}),
    ({"approve_value": "ok"}, ["approve", "ok", "ok"], "ok", True, {"quorum": 1, "threshold": 0.5, "ratio": 2 / 3}),
    ({"approval_threshold": 1.5}, ["approve"], "rejected", True, {"quorum": 1, "threshold": 1.5, "ratio": 1.0}),
    ({"quorum": 0}, [], "no_quorum", False, {"quorum": 0, "threshold": 0.5}),
])
async def test_rule(meta, ballots, decision, reached, details):
    out = await RuleStrategy().decide(Proposal(metadata=meta), votes(*ballots))
    assert (out.decision, out.reached, out.metadata, out.total_votes) == (decision, reached, details, len(ballots))


async def test_rule_conversion_errors():
    with pytest.raises(ValueError):
        await RuleStrategy().decide(Proposal(metadata={"quorum": "two"}), [])
    with pytest.raises(TypeError):
        await RuleStrategy().decide(Proposal(metadata={"approval_threshold": None}), [])


async def test_human():
    h = HumanStrategy()
    for meta in ({}, {"human_decision": ""}):
        out = await h.decide(Proposal(metadata=meta), votes("a"))
        assert (out.decision, out.reached, out.total_votes, out.metadata) == ("pending_human", False, 1, {})
    out = await h.decide(Proposal(metadata={"human_decision": 42}), [])
    assert (out.decision, out.reached, out.metadata) == ("42", True, {"decided_by": ""})


# ---- engine ----------------------------------------------------------------------------------

async def test_engine_roundtrip_and_identity():
    e = InMemoryConsensusEngine()
    assert isinstance(e, ConsensusEngine) and set(e._strategies) == {t.value for t in ConsensusStrategyType}
    p = Proposal(proposal_id="p1")
    assert await e.propose(p) == "p1"
    a1, b, a2 = Vote("v1", "p1", "A", "yes"), Vote("v2", "p1", "B", "no"), Vote("v3", "p1", "A", "no")
    for v in (a1, b, a2):
        await e.vote(v)
    out = await e.get_result("p1")
    assert (out.decision, out.total_votes, out.strategy) == ("no", 2, "majority_vote")
    assert await e.propose(Proposal(proposal_id="p1", metadata={"consensus_strategy": "leader"})) == "p1"
    assert (await e.get_result("p1")).strategy == "majority_vote"  # the first proposal stays
    await e.record_human_decision("p1", "ship")
    assert p.metadata == {"human_decision": "ship", "decided_by": ""}  # the very proposal object
    empty = Proposal(proposal_id="")
    await e.propose(empty)
    await e.vote(Vote(proposal_id="", organization_id="A", vote_value="x"))
    assert (await e.get_result("")).decision == "x"


async def test_engine_keeps_the_very_votes_and_any_mapping_of_strategies():
    import types
    seen = []

    class Recorder:
        name = "recorder"

        async def decide(self, proposal, ballots):
            seen.append((proposal, ballots))
            return ConsensusOutcome(proposal.proposal_id, "recorder", "x", True)

    table = {"recorder": Recorder()}
    e = InMemoryConsensusEngine(types.MappingProxyType(table), default=ConsensusStrategyType.MAJORITY_VOTE)
    assert e._default == "majority_vote" and type(e._default) is str and type(e._strategies) is types.MappingProxyType
    p = Proposal(proposal_id="p", metadata={"consensus_strategy": "recorder"})
    await e.propose(p)
    a, b = Vote(proposal_id="p", organization_id="A", vote_value="y"), Vote(proposal_id="p", organization_id="B")
    await e.vote(a)
    await e.vote(b)
    await e.get_result("p")
    assert seen[0][0] is p and seen[0][1][0] is a and seen[0][1][1] is b
    assert e._resolve("recorder") is table["recorder"] and e._resolve("majority_vote") is None
    p.metadata["consensus_strategy"] = ConsensusStrategyType.MAJORITY_VOTE  # its text names the strategy
    with pytest.raises(ConsensusError, match="^unknown consensus strategy: majority_vote$"):
        await e.get_result("p")
    assert InMemoryConsensusEngine(default="rule")._default == "rule"


@pytest.mark.parametrize("tenant, error, text", [
    ("__default__", ValueError, "reserved for the implicit default namespace"),
    (7, TypeError, "tenant must be a string or None, got int")])
async def test_engine_refuses_bad_tenants(tenant, error, text):
    e = InMemoryConsensusEngine()
    await e.propose(Proposal(proposal_id="p"))
    for call in (e.propose(Proposal(proposal_id="q"), tenant=tenant),
                 e.vote(Vote(proposal_id="p", organization_id="A"), tenant=tenant),
                 e.get_result("p", tenant=tenant), e.record_human_decision("p", "x", tenant=tenant)):
        with pytest.raises(error, match=text):
            await call
    assert e.namespaces() == {"__default__": {"p"}} and (await e.get_result("p")).total_votes == 0


async def test_engine_errors():
    e = InMemoryConsensusEngine()
    for call in (e.vote(Vote(proposal_id="nope")), e.get_result("nope"), e.record_human_decision("nope", "x")):
        with pytest.raises(ConsensusError, match="^unknown proposal: nope$") as err:
            await call
        assert err.value.code == "UNKNOWN_ERROR"
    await e.propose(Proposal(proposal_id="p", metadata={"consensus_strategy": ""}))
    with pytest.raises(ConsensusError, match="^vote on p requires an organization_id$"):
        await e.vote(Vote(proposal_id="p"))
    with pytest.raises(ConsensusError, match="^unknown consensus strategy: $"):
        await e.get_result("p")
    await e.propose(Proposal(proposal_id="t", metadata={"consensus_strategy": ConsensusStrategyType.TIMEOUT}))
    with pytest.raises(ConsensusError, match="deadline"):
        await e.get_result("t")
    assert e.namespaces() == {"__default__": {"p", "t"}}


async def test_engine_tables_and_extensions():
    only = InMemoryConsensusEngine({"rule": RuleStrategy()})
    await only.propose(Proposal(proposal_id="p"))
    with pytest.raises(ConsensusError, match="^unknown consensus strategy: majority_vote$"):
        await only.get_result("p")
    ruled = InMemoryConsensusEngine(default="rule")
    await ruled.propose(Proposal(proposal_id="p"))
    assert (await ruled.get_result("p")).strategy == "rule"

    class Always:
        name = "majority_vote"

        async def decide(self, proposal, votes):
            return ConsensusOutcome(proposal.proposal_id, "always", "always", True)

    ext = OrganizationExtensionRegistry()
    ext.register_consensus(type("E", (), {"name": lambda self: "majority_vote",
                                          "decide": Always.decide})())
    e = InMemoryConsensusEngine(extensions=ext)
    await e.propose(Proposal(proposal_id="p"))
    assert (await e.get_result("p")).decision == "always"


async def test_engine_cap_evicts_decided_oldest_first(caplog):
    e = InMemoryConsensusEngine(max_proposals=2)
    caplog.set_level(logging.WARNING, logger="quarlo.swarm.consensus.in_memory")
    for pid in "ABC":
        await e.propose(Proposal(proposal_id=pid))
    assert e.namespaces()["__default__"] == {"A", "B", "C"}
    await e.vote(Vote(proposal_id="A", organization_id="x", vote_value="yes"))
    assert (await e.get_result("A")).reached
    await e.propose(Proposal(proposal_id="D"))
    assert e.namespaces()["__default__"] == {"B", "C", "D"}
    with pytest.raises(ConsensusError, match="unknown proposal: A"):
        await e.get_result("A")
    texts = [r.getMessage() for r in caplog.records]
    assert sum("none of the excess has been decided" in t for t in texts) == 1
    assert sum("decided proposals are being evicted" in t and "'__default__'" in t for t in texts) == 1
    plain = InMemoryConsensusEngine()
    for pid in "ABC":
        await plain.propose(Proposal(proposal_id=pid))
        await plain.vote(Vote(proposal_id=pid, organization_id="x", vote_value="y"))
        await plain.get_result(pid)
    assert len(plain.namespaces()["__default__"]) == 3


async def test_engine_tenants():
    e = InMemoryConsensusEngine(max_namespaces=1)
    for tenant in (None, "A"):
        await e.propose(Proposal(proposal_id="p"), tenant=tenant)
    with pytest.raises(SwarmCapacityError):
        await e.propose(Proposal(proposal_id="p"), tenant="B")
    await e.vote(Vote(proposal_id="p", organization_id="u1", vote_value="yes"), tenant="A")
    await e.vote(Vote(proposal_id="p", organization_id="u1", vote_value="no"))
    assert (await e.get_result("p", tenant="A")).decision == "yes"
    assert (await e.get_result("p")).decision == "no"
    with pytest.raises(ConsensusError):
        await e.get_result("p", tenant="B")
    assert set(e.namespaces()) == {"__default__", "A"}


class CountedTextId(str):
    __slots__ = ()
    hashes = 0

    def __hash__(self):
        type(self).hashes += 1
        return str.__hash__(self)

    __eq__ = str.__eq__


class CountedId:
    """An id that is not a str, equal to its text."""

    hashes = 0

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        type(self).hashes += 1
        return hash(self.text)

    def __eq__(self, other):
        return (other.text if isinstance(other, CountedId) else other) == self.text

    def __str__(self):
        return self.text


@pytest.mark.parametrize("Id, hashes", [
    (CountedId, 2),  # hashed as a dict's setdefault hashes it: once for each of the two tables
    (CountedTextId, 0),  # a str's subclass is matched by its text: its own __hash__ never runs
])
async def test_a_new_proposal_is_filed_with_one_lookup_of_its_id_a_table(Id, hashes):
    engine = InMemoryConsensusEngine()
    await engine.propose(Proposal(proposal_id="p1"))
    first = Proposal(proposal_id=Id("p2"), metadata={"n": 1})
    Id.hashes = 0
    assert await engine.propose(first) == "p2"
    assert Id.hashes == hashes
    await engine.propose(Proposal(proposal_id="p2", metadata={"n": 2}))
    assert [sorted(map(str, ids)) for ids in engine.namespaces().values()] == [["p1", "p2"]]


@pytest.mark.parametrize("cls, meta, kind, entry", [
    (RuleStrategy, {"quorum": "two"}, ValueError, "quorum"),
    (RuleStrategy, {"quorum": None}, TypeError, "quorum"),
    (RuleStrategy, {"approval_threshold": None}, TypeError, "approval_threshold"),
    (ConfidenceStrategy, {"threshold": "high"}, ValueError, "threshold"),
    (TimeoutStrategy, {"deadline": "2026-01-01"}, ValueError, "deadline"),
    (TimeoutStrategy, {"deadline": 1, "now": []}, TypeError, "now"),
])
async def test_a_metadata_entry_that_converts_to_no_number_is_refused_naming_it(cls, meta, kind, entry):
    with pytest.raises(kind, match=f'^consensus metadata "{entry}" must be '):
        await cls().decide(Proposal(metadata=meta), [])
