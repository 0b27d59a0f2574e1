"""Swarm consensus and conflicts: quarlo's conflict detection and vote tallies against the same steps in plain
Python, in one run.

Detection: `detect` of an InMemoryConflictResolver over 2,000 registered organizations, each claiming 20
exclusive capabilities drawn from 100,000 names (so about one pair in 250 overlaps). quarlo copies the claimed
names out on the event loop, finds the overlapping pairs through an index by capability on a worker thread
(C++), then checks the seen set and stores the new conflicts on the loop, both a unit at a time on the loop's
slice clock (an organization, a pair), giving the loop its pass between units. The peer is plain Python
at its best: its own slotted descriptors, a dict of claimants per capability, the pairs taken in order, the
seen-set check, a slotted Conflict record with its sorted description and a version-4 id from buffered kernel
randomness. Both make the same conflicts in the same order (checked every round: parties, descriptions and
metadata). Each side is timed after a collection, so that neither pays for a full collection of the garbage
the rounds before it left (which of them crossed the collector's threshold would otherwise decide the figures). Goal: quarlo at least 20x faster. Also reported: the longest time quarlo's detect holds the event
loop in one step (a task that yields in a loop measures the gaps between its turns, from a collected heap as
the timings are, the collections that detect's own objects set off included; goal about 2 ms), and the older peer, the pairwise scan (every later
organization's set intersected with each one's: quadratic, so not the fair peer).

Tallies: 100,000 ballots over 50 vote values decided by the majority-vote, weighted-vote and confidence
strategies; the peer is plain Python at its best for each, over its own slotted ballots holding the same
values: for the majority vote the faster of a collections.Counter over the values and a dict of sums in one
loop; for the weighted vote a dict of summed confidence in one loop; for the confidence strategy the same plus
a dict of counts, the means, and the 0.7 threshold. Then the winner by a sort on (-score, value). Same
decisions, tallies and metadata (checked every round). Goal: quarlo at most 0.3x the peer's time, per
strategy and combined. Rounds alternate between quarlo and the peer, the side that goes first changing every
round; figures are best and median, ratios of medians.
"""
import asyncio
import gc
import os
import random
import statistics
import sys
import time
from collections import Counter
from dataclasses import dataclass, field
from operator import attrgetter
from typing import Optional

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Uuid4s  # noqa: E402

from quarlo.swarm import InMemoryAgentOrganizationRegistry, OrganizationDescriptor, Proposal, Vote  # noqa: E402
from quarlo.swarm.conflict import InMemoryConflictResolver  # noqa: E402
from quarlo.swarm.consensus.strategies import (  # noqa: E402
    ConfidenceStrategy, MajorityVoteStrategy, WeightedVoteStrategy)

ORGS = 2_000
CLAIMS = 20
UNIVERSE = 100_000
BALLOTS = 100_000
VALUES = 50
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
THRESHOLD = 0.7
IDS = Uuid4s()


@dataclass(slots=True)
class PDescriptor:
    organization_id: str
    metadata: dict


@dataclass(slots=True)
class PVote:
    organization_id: str
    vote_value: str
    confidence: float


@dataclass(slots=True)
class PConflict:
    conflict_id: str = ""
    organization_a: str = ""
    organization_b: str = ""
    conflict_type: str = ""
    description: str = ""
    resolution: Optional[str] = None
    metadata: dict = field(default_factory=dict)


def pairwise_detect(descriptors, seen, store):
    """The older peer: every pair of organizations intersected (quadratic)."""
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
            c = PConflict(IDS.text(), a.organization_id, b.organization_id, "exclusive_capability",
                          f"both claim {names!r}", None, {"capabilities": names})
            store[c.conflict_id] = c


def peer_detect(descriptors, seen, store):
    """The conflicts through a dict of claimants per capability."""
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
            c = PConflict(IDS.text(), a.organization_id, b.organization_id, "exclusive_capability",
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


def figures(times):
    return f"best {min(times) * 1000:8.1f} ms  median {statistics.median(times) * 1000:8.1f} ms"


async def bench_detect(rng):
    names = [f"cap-{i:06d}" for i in range(UNIVERSE)]
    reg = InMemoryAgentOrganizationRegistry()
    peer_descriptors = []
    for i in range(ORGS):
        claims = rng.sample(names, CLAIMS)
        d = OrganizationDescriptor(organization_id=f"org-{i:04d}", metadata={"exclusive_capabilities": claims})
        await reg.register(d)
        peer_descriptors.append(PDescriptor(f"org-{i:04d}", {"exclusive_capabilities": list(claims)}))
    listed = await reg.list_organizations()
    assert [d.organization_id for d in listed] == [d.organization_id for d in peer_descriptors]
    tq, tp, tw, holds, repeat_holds = [], [], [], [], []

    async def run_ours():
        resolver = InMemoryConflictResolver(reg)
        gc.collect()
        t0 = time.perf_counter()
        found = await resolver.detect()
        tq.append(time.perf_counter() - t0)
        return found

    def run_peer():
        seen, store = set(), {}
        gc.collect()
        t0 = time.perf_counter()
        peer_detect(peer_descriptors, seen, store)
        tp.append(time.perf_counter() - t0)
        return list(store.values())

    for r in range(ROUNDS):
        if r % 2 == 0:
            ours = await run_ours()
            theirs = run_peer()
        else:
            theirs = run_peer()
            ours = await run_ours()
        assert same_conflicts(ours, theirs), "quarlo and the peer found different conflicts"
        if r < 2:
            wseen, wstore = set(), {}
            t0 = time.perf_counter()
            pairwise_detect(peer_descriptors, wseen, wstore)
            tw.append(time.perf_counter() - t0)
            assert same_conflicts(ours, wstore.values()), "quarlo and the pairwise scan found different conflicts"
        fresh = InMemoryConflictResolver(reg)
        gc.collect()
        found, h = await longest_hold(fresh.detect())
        again, rh = await longest_hold(fresh.detect())
        assert len(found) == len(again) == len(ours)
        holds.append(h)
        repeat_holds.append(rh)
    q, p = statistics.median(tq), statistics.median(tp)
    print(f"  detect: {len(ours)} conflicts, {ROUNDS} rounds")
    print(f"    quarlo                                      {figures(tq)}")
    print(f"    plain Python, indexed by capability (peer)  {figures(tp)}")
    print("    outputs matched: the same conflicts in the same order in every round")
    print(f"    speed-up {p / q:.2f}x (medians; goal >= 20x)")
    print(f"    older peer, the pairwise scan: {figures(tw)} (quarlo {statistics.median(tw) / q:.1f}x faster)")
    print(f"    longest hold of the event loop by quarlo's detect: {statistics.median(holds) * 1000:.2f} ms (first), "
          f"{statistics.median(repeat_holds) * 1000:.2f} ms (repeat, nothing new), medians (goal about 2 ms)")


async def bench_tallies(rng):
    values = [f"v{i:02d}" for i in range(VALUES)]
    votes = [Vote(organization_id=f"o{i}", vote_value=rng.choice(values), confidence=round(rng.random(), 3))
             for i in range(BALLOTS)]
    peer_votes = [PVote(v.organization_id, v.vote_value, v.confidence) for v in votes]
    proposal = Proposal(proposal_id="p")
    total_q = total_p = 0.0
    cases = (("majority_vote", MajorityVoteStrategy(), (peer_majority_counter, peer_majority_loop)),
             ("weighted_vote", WeightedVoteStrategy(), (peer_weighted,)),
             ("confidence", ConfidenceStrategy(), (peer_confidence,)))
    for kind, strategy, peers in cases:
        tq = []
        tp = {fn.__name__: [] for fn in peers}

        async def run_ours():
            t0 = time.perf_counter()
            out = await strategy.decide(proposal, votes)
            tq.append(time.perf_counter() - t0)
            return out

        def run_peers():
            answers = []
            for fn in peers:
                t0 = time.perf_counter()
                answers.append(fn(peer_votes))
                tp[fn.__name__].append(time.perf_counter() - t0)
            return answers

        for r in range(ROUNDS):
            if r % 2 == 0:
                out = await run_ours()
                answers = run_peers()
            else:
                answers = run_peers()
                out = await run_ours()
            for fn, ((decision, reached), tally, metadata) in zip(peers, answers):
                assert (out.decision, out.reached, out.tally, out.metadata) == (decision, reached, tally, metadata), \
                    (kind, fn.__name__)
        name = min(tp, key=lambda n: statistics.median(tp[n]))
        q, p = statistics.median(tq), statistics.median(tp[name])
        total_q += q
        total_p += p
        print(f"  tally {kind:13s} quarlo best {min(tq) * 1000:7.2f} ms median {q * 1000:7.2f} ms   plain Python "
              f"best {min(tp[name]) * 1000:7.2f} ms median {p * 1000:7.2f} ms ({name})   outputs matched   "
              f"ratio {q / p:.3f} (goal <= 0.3)")
    print(f"  tallies of {BALLOTS} ballots, ratio quarlo / plain Python (medians): {total_q / total_p:.3f} "
          f"(goal <= 0.3)")


async def main():
    rng = random.Random(63)
    print(f"swarm consensus and conflicts: detect over {ORGS} organizations x {CLAIMS} exclusive capabilities; "
          f"tallies of {BALLOTS} ballots")
    await bench_detect(rng)
    await bench_tallies(rng)


if __name__ == "__main__":
    asyncio.run(main())
