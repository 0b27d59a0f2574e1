"""Swarm consensus and conflicts: quarlo's conflict detection and vote tallies against the same steps in plain
Python, in one run.

Detection: `detect` of an InMemoryConflictResolver over 2,000 registered organizations, each claiming 20
exclusive capabilities drawn from 100,000 names (so about one pair in 250 overlaps). quarlo finds the
overlapping pairs through an index by capability (C++); the peer is the plain pairwise scan in plain
Python: a set per organization, every later organization intersected with it, the seen-set check, the Conflict
record with its sorted description. Both make the same conflicts in the same order (checked: parties and
descriptions). Goal: quarlo at least 20x faster.

Tallies: 100,000 ballots over 50 vote values decided by the majority-vote, weighted-vote and confidence
strategies; the peer is the usual plain Python: a dict of sums (and counts) in one loop, then the winner by a
sort on (-score, value). Same decisions and tallies (checked). Goal: quarlo at most 0.3x the peer's time.
Rounds alternate between quarlo and the peer; the best of each is reported.
"""
import asyncio
import random
import time
import uuid
from dataclasses import dataclass, field
from typing import Optional

from quarlo.swarm import Conflict, InMemoryAgentOrganizationRegistry, OrganizationDescriptor, Proposal, Vote
from quarlo.swarm.conflict import InMemoryConflictResolver
from quarlo.swarm.consensus.strategies import ConfidenceStrategy, MajorityVoteStrategy, WeightedVoteStrategy

ORGS = 2_000
CLAIMS = 20
UNIVERSE = 100_000
BALLOTS = 100_000
VALUES = 50
ROUNDS = 3


@dataclass
class PConflict:
    conflict_id: str = ""
    organization_a: str = ""
    organization_b: str = ""
    conflict_type: str = ""
    description: str = ""
    resolution: Optional[str] = None
    metadata: dict = field(default_factory=dict)


def peer_detect(descriptors, seen, store):
    for i, a in enumerate(descriptors):
        claims = set(a.metadata.get("exclusive_capabilities") or [])
        if not claims:
            continue
        for b in descriptors[i + 1:]:
            overlap = claims & set(b.metadata.get("exclusive_capabilities") or [])
            if not overlap:
                continue
            key = (a.organization_id, b.organization_id, "exclusive_capability")
            if key in seen:
                continue
            seen.add(key)
            names = sorted(overlap)
            c = PConflict(str(uuid.uuid4()), a.organization_id, b.organization_id, "exclusive_capability",
                          f"both claim {names!r}", None, {"capabilities": names})
            store[c.conflict_id] = c


def peer_top(tally):
    if not tally:
        return "", False
    ranked = sorted(tally.items(), key=lambda kv: (-kv[1], kv[0]))
    if len(ranked) > 1 and ranked[0][1] == ranked[1][1]:
        return "tie", False
    return ranked[0][0], True


def peer_tally(votes, kind):
    sums, counts = {}, {}
    for v in votes:
        w = 1.0 if kind == "majority_vote" else v.confidence
        sums[v.vote_value] = sums.get(v.vote_value, 0.0) + w
        counts[v.vote_value] = counts.get(v.vote_value, 0) + 1
    if kind == "confidence":
        sums = {k: s / counts[k] for k, s in sums.items()}
    return peer_top(sums), sums


async def bench_detect(rng):
    names = [f"cap-{i:06d}" for i in range(UNIVERSE)]
    reg = InMemoryAgentOrganizationRegistry()
    descriptors = []
    for i in range(ORGS):
        d = OrganizationDescriptor(organization_id=f"org-{i:04d}",
                                   metadata={"exclusive_capabilities": rng.sample(names, CLAIMS)})
        descriptors.append(d)
        await reg.register(d)
    best_q = best_p = float("inf")
    for _ in range(ROUNDS):
        resolver = InMemoryConflictResolver(reg)
        t0 = time.perf_counter()
        ours = await resolver.detect()
        tq = time.perf_counter() - t0
        listed = await reg.list_organizations()
        seen, store = set(), {}
        t0 = time.perf_counter()
        peer_detect(listed, seen, store)
        tp = time.perf_counter() - t0
        a = [(c.organization_a, c.organization_b, c.description) for c in ours]
        b = [(c.organization_a, c.organization_b, c.description) for c in store.values()]
        assert a == b and a, "quarlo and the peer found different conflicts"
        best_q, best_p = min(best_q, tq), min(best_p, tp)
    print(f"  detect: {len(ours)} conflicts   quarlo {best_q * 1000:8.1f} ms   plain Python {best_p * 1000:8.1f} ms   "
          f"speed-up {best_p / best_q:.1f}x (goal >= 20x)")


async def bench_tallies(rng):
    values = [f"v{i:02d}" for i in range(VALUES)]
    votes = [Vote(organization_id=f"o{i}", vote_value=rng.choice(values), confidence=round(rng.random(), 3))
             for i in range(BALLOTS)]
    proposal = Proposal(proposal_id="p")
    total_q = total_p = 0.0
    for kind, strategy in (("majority_vote", MajorityVoteStrategy()), ("weighted_vote", WeightedVoteStrategy()),
                           ("confidence", ConfidenceStrategy())):
        best_q = best_p = float("inf")
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            out = await strategy.decide(proposal, votes)
            tq = time.perf_counter() - t0
            t0 = time.perf_counter()
            (decision, reached), tally = peer_tally(votes, kind)
            tp = time.perf_counter() - t0
            assert out.tally == tally and (out.decision, out.reached) in ((decision, reached),
                                                                          ("below_threshold", False)), kind
            best_q, best_p = min(best_q, tq), min(best_p, tp)
        total_q += best_q
        total_p += best_p
        print(f"  tally {kind:13s} quarlo {best_q * 1000:7.1f} ms   plain Python {best_p * 1000:7.1f} ms   "
              f"ratio {best_q / best_p:.3f}")
    print(f"  tallies of {BALLOTS} ballots, ratio quarlo / plain Python: {total_q / total_p:.3f} (goal <= 0.3)")


async def main():
    rng = random.Random(63)
    print(f"swarm consensus and conflicts: detect over {ORGS} organizations x {CLAIMS} exclusive capabilities; "
          f"tallies of {BALLOTS} ballots")
    await bench_detect(rng)
    await bench_tallies(rng)


if __name__ == "__main__":
    asyncio.run(main())
