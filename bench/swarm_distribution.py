"""Swarm task distribution: quarlo's InMemoryTaskDistributor against the same steps in plain Python, in one run.

1,000 organizations (random capabilities from eight, random priority, cost, latency, confidence; one in ten
unavailable, one in twenty inactive; max_concurrent large enough that no slot runs out), and 10,000 tasks per
strategy, each requiring one or two capabilities; every task is distributed with each of the nine strategies
in turn and its assignment completed at once. Work per task: the eligibility scan of the 1,000 organizations,
the strategy's selection over the eligible ones, the re-check, the load slot, the assignment record, then the
completion that releases the slot (the tasks are made before the clock starts). For each strategy, ROUNDS
rounds per side alternate, the side that goes first changing every round.

Peer: the same steps in plain Python as a careful engineer writes them: slotted dataclass records, a list
comprehension for eligibility with set intersection, min() with a key for the seven scoring strategies, a dict
cursor for round robin, random.Random.randrange for random, a version-4 assignment id from kernel randomness
read 4 KiB at a time (as quarlo makes its ids) rather than a system call per uuid4(). Both sides draw the
random strategy's choices from a generator seeded alike (random.Random(1)), so both pick the same
organizations under every strategy (checked every round). Figures: best and median per strategy; ratios of
medians. Goal: quarlo at most 0.3x the peer's time.
"""
import asyncio
import os
import random
import statistics
import sys
import time
from dataclasses import dataclass, field
from typing import Optional

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Uuid4s  # noqa: E402

from quarlo.swarm import InMemoryTaskDistributor, OrganizationDescriptor, Task  # noqa: E402
from quarlo.swarm.distribution.strategies import (  # noqa: E402
    AvailabilityStrategy, CapabilityStrategy, ConfidenceStrategy, CostStrategy, LatencyStrategy, LoadStrategy,
    PriorityStrategy, RandomStrategy, RoundRobinStrategy)
from quarlo.swarm.types.enums import OrganizationStatus  # noqa: E402

ORGS = 1_000
TASKS = int(os.environ.get("BENCH_TASKS", "10000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
IDS = Uuid4s()
CAPS = [f"cap{i}" for i in range(8)]
STRATEGIES = ["capability", "cost", "priority", "latency", "load", "availability", "confidence", "round_robin",
              "random"]


@dataclass(slots=True)
class POrg:
    organization_id: str = ""
    capabilities: list = field(default_factory=list)
    status: str = "active"
    priority: int = 10
    cost_per_request: float = 0.0
    avg_latency_ms: float = 0.0
    confidence: float = 0.5
    current_load: int = 0
    max_concurrent: int = 10
    available: bool = True


@dataclass(slots=True)
class PTask:
    task_id: str = ""
    required_capabilities: list = field(default_factory=list)
    status: str = "pending"
    assigned_organization_id: Optional[str] = None
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PAssignment:
    assignment_id: str = ""
    task_id: str = ""
    organization_id: str = ""
    status: str = "assigned"
    output: dict = field(default_factory=dict)


def eligible(o, required):
    return o.available and o.status == "active" and o.current_load < o.max_concurrent and (
        not required or bool(required & set(o.capabilities)))


class PDistributor:
    def __init__(self, rng):
        self._cursor, self._rng = {}, rng
        self._by_task, self._by_id, self._orgs = {}, {}, {}
        key = {"cost": (lambda o: o.cost_per_request, 1), "priority": (lambda o: float(o.priority), 1),
               "latency": (lambda o: o.avg_latency_ms, 1),
               "load": (lambda o: o.current_load / max(o.max_concurrent, 1), 1),
               "availability": (lambda o: float(o.max_concurrent - o.current_load), -1),
               "confidence": (lambda o: o.confidence, -1)}
        self._keys = key

    async def select(self, name, task, candidates):
        if name == "capability":
            req = set(task.required_capabilities)
            return min(candidates, key=lambda o: (-float(len(req & set(o.capabilities))), o.organization_id))
        if name == "round_robin":
            ordered = sorted(candidates, key=lambda o: o.organization_id)
            k = tuple(o.organization_id for o in ordered)
            i = self._cursor.get(k, 0)
            self._cursor[k] = (i + 1) % len(ordered)
            return ordered[i]
        if name == "random":
            return candidates[self._rng.randrange(len(candidates))]
        fn, sign = self._keys[name]
        return min(candidates, key=lambda o: (sign * fn(o), o.organization_id))

    async def distribute(self, task, organizations, *, tenant=None):
        required = set(task.required_capabilities)
        candidates = [o for o in organizations if eligible(o, required)]
        if not candidates:
            raise ValueError(f"no eligible organization for task {task.task_id}")
        name = str(task.metadata.get("distribution_strategy", "capability"))
        chosen = await self.select(name, task, candidates)
        if not eligible(chosen, required):
            raise ValueError("became ineligible")
        chosen.current_load += 1
        task.status, task.assigned_organization_id = "assigned", chosen.organization_id
        a = PAssignment(IDS.hex(), task.task_id, chosen.organization_id)
        ns = tenant or "__default__"
        self._by_task.setdefault(ns, {}).setdefault(task.task_id, []).append(a)
        self._by_id.setdefault(ns, {})[a.assignment_id] = a
        self._orgs.setdefault(ns, {})[a.assignment_id] = chosen
        return a

    async def complete_assignment(self, assignment_id, output=None, status="completed", *, tenant=None):
        ns = tenant or "__default__"
        a = self._by_id.get(ns, {}).get(assignment_id)
        if a is None:
            raise ValueError(f"unknown assignment: {assignment_id}")
        a.status, a.output = status, output or {}
        holder = self._orgs.get(ns, {}).get(assignment_id)
        if holder is not None:
            holder.current_load = max(0, holder.current_load - 1)
        return a


def specs(rng):
    out = []
    for i in range(ORGS):
        out.append(dict(organization_id=f"org-{i:04d}", capabilities=rng.sample(CAPS, rng.randint(1, 3)),
                        priority=rng.randint(0, 20), cost_per_request=round(rng.random(), 3),
                        avg_latency_ms=float(rng.randint(0, 999)), confidence=round(rng.random(), 3),
                        max_concurrent=10_000, available=rng.random() >= 0.1,
                        inactive=rng.random() < 0.05))
    return out


async def run(dist, orgs, tasks):
    chosen = []
    for task in tasks:
        a = await dist.distribute(task, orgs)
        chosen.append(a.organization_id)
        await dist.complete_assignment(a.assignment_id)
    return chosen


async def main():
    rng = random.Random(60)
    s = specs(rng)
    ours_orgs = [OrganizationDescriptor(**{k: v for k, v in d.items() if k != "inactive"},
                                        status=OrganizationStatus.INACTIVE if d["inactive"] else OrganizationStatus.ACTIVE)
                 for d in s]
    peer_orgs = [POrg(**{k: v for k, v in d.items() if k != "inactive"}, status="inactive" if d["inactive"] else "active")
                 for d in s]
    reqs = [rng.sample(CAPS, rng.randint(1, 2)) for _ in range(TASKS)]
    table = {s.name: s for s in (CapabilityStrategy(), CostStrategy(), PriorityStrategy(), LatencyStrategy(),
                                 LoadStrategy(), AvailabilityStrategy(), ConfidenceStrategy(), RoundRobinStrategy(),
                                 RandomStrategy(random.Random(1)))}
    ours, peer = InMemoryTaskDistributor(strategies=table), PDistributor(random.Random(1))
    print(f"swarm distribution: {TASKS} tasks over {ORGS} organizations per strategy, each completed at once, "
          f"{ROUNDS} rounds per side")
    total_q = total_p = 0.0
    for name in STRATEGIES:
        def tasks_for(cls):
            return [cls(task_id=f"t{i}", required_capabilities=list(r), metadata={"distribution_strategy": name})
                    for i, r in enumerate(reqs)]
        tq, tp = [], []

        async def side(dist, orgs, cls, times):
            tasks = tasks_for(cls)
            t0 = time.perf_counter()
            chosen = await run(dist, orgs, tasks)
            times.append(time.perf_counter() - t0)
            return chosen

        for r in range(ROUNDS):
            if r % 2 == 0:
                a = await side(ours, ours_orgs, Task, tq)
                b = await side(peer, peer_orgs, PTask, tp)
            else:
                b = await side(peer, peer_orgs, PTask, tp)
                a = await side(ours, ours_orgs, Task, tq)
            assert a == b, f"quarlo and the peer disagree on {name}"
        q, p = statistics.median(tq), statistics.median(tp)
        total_q += q
        total_p += p
        print(f"  {name:13s} quarlo best {min(tq) * 1000:8.1f} ms median {q * 1000:8.1f} ms   plain Python best "
              f"{min(tp) * 1000:8.1f} ms median {p * 1000:8.1f} ms   same organizations   ratio {q / p:.3f}")
    print("  outputs matched: both sides picked the same organizations for every task, every round")
    print(f"  ratio quarlo / plain Python, all strategies (medians): {total_q / total_p:.3f} (goal <= 0.3)")


if __name__ == "__main__":
    asyncio.run(main())
