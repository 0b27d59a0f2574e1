"""Swarm consensus and conflicts: quarlo's conflict detection and vote tallies against the same steps in plain
Python, in one run.

Detection: `detect` of an InMemoryConflictResolver over 2,000 registered organizations, each claiming 20
exclusive capabilities drawn from 100,000 names (so about one pair in 250 overlaps). quarlo copies the claimed
names out on the event loop, finds the overlapping pairs through an index by capability on a worker thread
(C++), then checks the seen set and stores the new conflicts in one step on the loop. The peer is the plain
pairwise scan in plain Python: a set per organization, every later organization intersected with it, the
seen-set check, the Conflict record with its sorted description. Both make the same conflicts in the same
order (checked: parties, descriptions and metadata). Goal: quarlo at least 20x faster. Also reported: the
longest time quarlo's detect holds the event loop in one step (a task that yields in a loop measures the gaps
between its turns), and, for reference, a plain-Python index by capability (a dict of claimants per name),
which is not the pairwise steps the goal is set against.

Tallies: 100,000 ballots over 50 vote values decided by the majority-vote, weighted-vote and confidence
strategies; the peer is plain Python at its best for each: for the majority vote the faster of a
collections.Counter over the values and a dict of sums in one loop; for the weighted vote a dict of summed
confidence in one loop; for the confidence strategy the same plus a dict of counts, the means, and the 0.7
threshold. Then the winner by a sort on (-score, value). Same decisions, tallies and metadata (checked).
Goal: quarlo at most 0.3x the peer's time, per strategy and combined. Rounds alternate between quarlo and
the peer; the best of each is reported.
"""
import asyncio
import random
import time
import uuid
from collections import Counter
from dataclasses import dataclass, field
from operator import attrgetter
from typing import Optional

from quarlo.swarm import InMemoryAgentOrganizationRegistry, OrganizationDescriptor, Proposal, Vote
from quarlo.swarm.conflict import InMemoryConflictResolver
from quarlo.swarm.consensus.strategies import ConfidenceStrategy, MajorityVoteStrategy, WeightedVoteStrategy

ORGS = 2_000
CLAIMS = 20
UNIVERSE = 100_000
BALLOTS = 100_000
VALUES = 50
ROUNDS = 3
THRESHOLD = 0.7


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


def indexed_detect(descriptors, seen, store):
    """The same conflicts through a dict of claimants per capability (for reference only)."""
    holders = {}
    claims = [set(d.metadata.get("exclusive_capabilities") or []) for d in descriptors]
    for i, names in enumerate(claims):
        for name in names:
            holders.setdefault(name, []).append(i)
    for i, names in enumerate(claims):
        shared = {}
        for name in names:
            for j in holders[name]:
                if j > i:
                    shared.setdefault(j, []).append(name)
        for j in sorted(shared):
            a, b = descriptors[i], descriptors[j]
            key = (a.organization_id, b.organization_id, "exclusive_capability")
            if key in seen:
                continue
            seen.add(key)
            overlap = sorted(shared[j])
            c = PConflict(str(uuid.uuid4()), a.organization_id, b.organization_id, "exclusive_capability",
                          f"both claim {overlap!r}", None, {"capabilities": overlap})
            store[c.conflict_id] = c


def peer_top(tally):
    if not tally:
        return "", False
    ranked = sorted(tally.items(), key=lambda kv: (-kv[1], kv[0]))
    if len(ranked) > 1 and ranked[0][1] == ranked[1][1]:
        return "tie", False
    return ranked[0][0], True


def peer_majority_counter(votes):
    sums = {k: float(n) for k, n in Counter(map(attrgetter("vote_value"), votes)).items()}
    return peer_top(sums), sums, {}


def peer_majority_loop(votes):
    sums = {}
    get = sums.get
    for v in votes:
        k = v.vote_value
        sums[k] = get(k, 0.0) + 1.0
    return peer_top(sums), sums, {}


def peer_weighted(votes):
    sums = {}
    get = sums.get
    for v in votes:
        k = v.vote_value
        sums[k] = get(k, 0.0) + v.confidence
    return peer_top(sums), sums, {}


def peer_confidence(votes):
    sums, counts = {}, {}
    get, cget = sums.get, counts.get
    for v in votes:
        k = v.vote_value
        sums[k] = get(k, 0.0) + v.confidence
        counts[k] = cget(k, 0) + 1
    means = {k: s / counts[k] for k, s in sums.items()}
    decision, reached = peer_top(means)
    if reached and means[decision] < THRESHOLD:
        decision, reached = "below_threshold", False
    return (decision, reached), means, {"threshold": THRESHOLD}


async def longest_hold(coro):
    """Runs `coro` beside a task that yields in a loop; gives its result and the longest gap between the
    task's turns, which is the longest step that held the event loop."""
    gaps = []
    running = True

    async def tick():
        last = time.perf_counter()
        while running:
            await asyncio.sleep(0)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    ticker = asyncio.ensure_future(tick())
    await asyncio.sleep(0)
    result = await coro
    running = False
    await ticker
    return result, max(gaps)


def same_conflicts(ours, theirs):
    a = [(c.organization_a, c.organization_b, c.conflict_type, c.description, c.metadata) for c in ours]
    b = [(c.organization_a, c.organization_b, c.conflict_type, c.description, c.metadata) for c in theirs]
    return a == b and bool(a)


async def bench_detect(rng):
    names = [f"cap-{i:06d}" for i in range(UNIVERSE)]
    reg = InMemoryAgentOrganizationRegistry()
    for i in range(ORGS):
        d = OrganizationDescriptor(organization_id=f"org-{i:04d}",
                                   metadata={"exclusive_capabilities": rng.sample(names, CLAIMS)})
        await reg.register(d)
    listed = await reg.list_organizations()
    best_q = best_p = best_i = hold = repeat_hold = float("inf")
    for _ in range(ROUNDS):
        resolver = InMemoryConflictResolver(reg)
        t0 = time.perf_counter()
        ours = await resolver.detect()
        tq = time.perf_counter() - t0
        seen, store = set(), {}
        t0 = time.perf_counter()
        peer_detect(listed, seen, store)
        tp = time.perf_counter() - t0
        assert same_conflicts(ours, store.values()), "quarlo and the peer found different conflicts"
        iseen, istore = set(), {}
        t0 = time.perf_counter()
        indexed_detect(listed, iseen, istore)
        ti = time.perf_counter() - t0
        assert same_conflicts(ours, istore.values()), "quarlo and the indexed peer found different conflicts"
        fresh = InMemoryConflictResolver(reg)
        found, h = await longest_hold(fresh.detect())
        again, rh = await longest_hold(fresh.detect())
        assert len(found) == len(again) == len(ours)
        best_q, best_p, best_i = min(best_q, tq), min(best_p, tp), min(best_i, ti)
        hold, repeat_hold = min(hold, h), min(repeat_hold, rh)
    print(f"  detect: {len(ours)} conflicts   quarlo {best_q * 1000:8.1f} ms   pairwise plain Python "
          f"{best_p * 1000:8.1f} ms   speed-up {best_p / best_q:.1f}x (goal >= 20x)")
    print(f"          for reference, plain Python indexed by capability {best_i * 1000:8.1f} ms "
          f"(quarlo {best_i / best_q:.1f}x faster)")
    print(f"          longest hold of the event loop by quarlo's detect: {hold * 1000:.2f} ms (first), "
          f"{repeat_hold * 1000:.2f} ms (repeat, nothing new)")


async def bench_tallies(rng):
    values = [f"v{i:02d}" for i in range(VALUES)]
    votes = [Vote(organization_id=f"o{i}", vote_value=rng.choice(values), confidence=round(rng.random(), 3))
             for i in range(BALLOTS)]
    proposal = Proposal(proposal_id="p")
    total_q = total_p = 0.0
    cases = (("majority_vote", MajorityVoteStrategy(), (peer_majority_counter, peer_majority_loop)),
             ("weighted_vote", WeightedVoteStrategy(), (peer_weighted,)),
             ("confidence", ConfidenceStrategy(), (peer_confidence,)))
    for kind, strategy, peers in cases:
        best_q = float("inf")
        best_peer = {fn.__name__: float("inf") for fn in peers}
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            out = await strategy.decide(proposal, votes)
            best_q = min(best_q, time.perf_counter() - t0)
            for fn in peers:
                t0 = time.perf_counter()
                (decision, reached), tally, metadata = fn(votes)
                best_peer[fn.__name__] = min(best_peer[fn.__name__], time.perf_counter() - t0)
                assert (out.decision, out.reached, out.tally, out.metadata) == (decision, reached, tally, metadata), \
                    (kind, fn.__name__)
        name, best_p = min(best_peer.items(), key=lambda kv: kv[1])
        total_q += best_q
        total_p += best_p
        print(f"  tally {kind:13s} quarlo {best_q * 1000:7.2f} ms   plain Python {best_p * 1000:7.2f} ms "
              f"({name})   ratio {best_q / best_p:.3f} (goal <= 0.3)")
    print(f"  tallies of {BALLOTS} ballots, ratio quarlo / plain Python: {total_q / total_p:.3f} (goal <= 0.3)")


async def main():
    rng = random.Random(63)
    print(f"swarm consensus and conflicts: detect over {ORGS} organizations x {CLAIMS} exclusive capabilities; "
          f"tallies of {BALLOTS} ballots")
    await bench_detect(rng)
    await bench_tallies(rng)


if __name__ == "__main__":
    asyncio.run(main())
