"""Organization routing and delegation: quarlo's InMemoryCapabilityRouter and InMemoryDelegationEngine
against the same steps in plain Python, in one run.

Routing: 10,000 agent descriptors (random health, priority, cost, latency; one in ten unavailable; four
capabilities and three domains drawn at random) handed to the router, then one `await router.route(request)`
per score strategy ("capability_match", "health", "latency", "cost", "priority", "composite") and one that
names none (the health / priority / id fallback), each for a request naming a capability. Work per route:
filter the 10,000 agents (available, capability, domain, exclusions), score every candidate with the named
strategy (an awaited `score` per candidate in the peer), sort by score then id and take the best five.

Delegation: one `await engine.delegate(request)` on the single strategy through a registry holding the target,
with a stand-in agent runtime answering at once, 2,000 times: the depth and strategy checks, the strategy run
as a task of its own, the target resolved in the registry, its load raised and lowered, the agent request made,
the runtime awaited, the statistics recorded and the result made and stored.

Peer: the same steps in plain Python written the usual way: dataclass records, strategy classes with
`async def score`, list.sort with a key, an async dict-backed registry, asyncio.create_task for the strategy
run. Both give the same selections and the same delegation outputs (checked before timing). Figures are the
best of interleaved rounds. Goals: routing at most 0.3x the peer's time, delegation at most 0.5x.
"""
import asyncio
import json
import random
import time
from dataclasses import dataclass, field
from typing import Any, Optional

from quarlo.organization import (AgentDescriptor, DelegationRequest, InMemoryAgentRegistry,
                                 InMemoryCapabilityRouter, InMemoryDelegationEngine, RoutingRequest)
from quarlo.runtime.agent import AgentResult, AgentStatus, AgentUsage

AGENTS = 10_000
DELEGATIONS = 2_000
ROUNDS = 5
STRATEGIES = ["capability_match", "health", "latency", "cost", "priority", "composite", ""]
CAPS = ["search", "write", "review", "plan"]
DOMAINS = ["law", "ops", "eng"]


# ---- the plain-Python peer ------------------------------------------------------------------------

@dataclass
class PAgent:
    agent_id: str = ""
    agent_type: str = ""
    domain: str = ""
    capabilities: list = field(default_factory=list)
    health_score: float = 1.0
    priority: int = 10
    cost_per_request: float = 0.0
    avg_latency_ms: float = 0.0
    success_rate: float = 1.0
    usage_count: int = 0
    available: bool = True
    current_load: int = 0
    metadata: dict = field(default_factory=dict)
    config: dict = field(default_factory=dict)


@dataclass
class PRoutingRequest:
    request_id: str = ""
    capability: str = ""
    domain: Optional[str] = None
    exclude_agent_ids: list = field(default_factory=list)
    metadata: dict = field(default_factory=dict)


@dataclass
class PRoutingResult:
    request_id: str = ""
    selected_agent: Any = None
    routing_score: float = 0.0
    strategy: str = "capability_match"
    alternatives: list = field(default_factory=list)


class CapabilityMatch:
    name = "capability_match"

    async def score(self, agent, request):
        return 1.0 if request.capability and request.capability in agent.capabilities else 0.0


class Health:
    name = "health"

    async def score(self, agent, request):
        return agent.health_score


class Cost:
    name = "cost"

    async def score(self, agent, request):
        return 1.0 - min(agent.cost_per_request, 1.0)


class Latency:
    name = "latency"

    async def score(self, agent, request):
        return 1.0 - min(agent.avg_latency_ms / 1000.0, 1.0)


class Priority:
    name = "priority"

    async def score(self, agent, request):
        return 1.0 / max(agent.priority, 1)


class Composite:
    name = "composite"

    def __init__(self, members):
        self._strategies = members

    async def score(self, agent, request):
        scores = [await s.score(agent, request) for s in self._strategies if hasattr(s, "score")]
        return sum(scores) / len(scores) if scores else 0.0


class PRouter:
    def __init__(self):
        health, latency, cost, priority = Health(), Latency(), Cost(), Priority()
        self._agents = []
        self._strategies = {"capability_match": CapabilityMatch(), "health": health, "latency": latency,
                            "cost": cost, "priority": priority,
                            "composite": Composite([health, latency, cost, priority])}

    def set_agents(self, agents):
        self._agents = agents

    async def route(self, request):
        candidates = [a for a in self._agents
                      if a.available and (not request.capability or request.capability in a.capabilities)
                      and (not request.domain or a.domain == request.domain)
                      and a.agent_id not in request.exclude_agent_ids]
        if not candidates:
            return PRoutingResult(request_id=request.request_id)
        name = str(request.metadata.get("strategy", ""))
        strategy = self._strategies.get(name)
        if strategy is not None and hasattr(strategy, "score"):
            scored = [(await strategy.score(a, request), a) for a in candidates]
            scored.sort(key=lambda p: (-p[0], p[1].agent_id))
            return PRoutingResult(request.request_id, scored[0][1], scored[0][0], name, [a for _, a in scored[1:5]])
        candidates.sort(key=lambda a: (-a.health_score, a.priority, a.agent_id))
        return PRoutingResult(request.request_id, candidates[0], candidates[0].health_score, "capability_match",
                              candidates[1:5])


@dataclass
class PDelegationRequest:
    delegation_id: str = ""
    target_agent_id: str = ""
    task_input: dict = field(default_factory=dict)
    timeout: float = 30.0
    metadata: dict = field(default_factory=dict)


@dataclass
class PDelegationResult:
    delegation_id: str = ""
    status: str = "pending"
    output: dict = field(default_factory=dict)
    error: Optional[str] = None
    duration_ms: float = 0.0
    metadata: dict = field(default_factory=dict)


@dataclass
class PAgentRequest:
    name: str
    input: str
    conversation_id: Optional[str] = None
    max_iterations: int = 10
    timeout: float = 120.0


class PRegistry:
    def __init__(self):
        self._buckets = {}

    async def register(self, d, *, tenant=None):
        self._buckets.setdefault(tenant or "__default__", {})[d.agent_id] = d

    async def get(self, agent_id, *, tenant=None):
        return self._buckets.get(tenant or "__default__", {}).get(agent_id)

    async def update(self, agent_id, updates, *, tenant=None):
        d = await self.get(agent_id, tenant=tenant)
        if d is not None:
            for k, v in updates.items():
                if hasattr(d, k):
                    setattr(d, k, v)


class PSingle:
    name = "single"

    async def execute(self, request, executor):
        return await executor(request)


USAGE_FIELDS = ["total_input_tokens", "total_output_tokens", "total_tokens", "chat_tokens", "embedding_tokens",
                "tool_calls_count", "tool_calls_duration_ms", "total_duration_ms", "llm_duration_ms"]


class PEngine:
    def __init__(self, runtime, registry, max_depth=5):
        self._runtime, self._registry, self._max_depth = runtime, registry, max_depth
        self._strategies = {"single": PSingle()}
        self._results, self._requests, self._tasks = {}, {}, {}

    async def delegate(self, request):
        if int(request.metadata.get("delegation_depth", 0)) >= self._max_depth:
            return self._store(request, PDelegationResult(request.delegation_id, "failed",
                                                          error=f"max delegation depth exceeded ({self._max_depth})"))
        name = str(request.metadata.get("strategy", "single"))
        strategy = self._strategies.get(name)
        if strategy is None:
            return self._store(request, PDelegationResult(request.delegation_id, "failed",
                                                          error=f"unknown delegation strategy: {name}"))
        self._requests[request.delegation_id] = request
        task = asyncio.create_task(strategy.execute(request, self._run))
        self._tasks[request.delegation_id] = task
        try:
            result = await task
        except asyncio.CancelledError:
            result = PDelegationResult(request.delegation_id, "cancelled", error="delegation cancelled")
        finally:
            self._tasks.pop(request.delegation_id, None)
        result.delegation_id = request.delegation_id
        return self._store(request, result)

    def _store(self, request, result):
        self._results[request.delegation_id] = result
        return result

    async def _run(self, request):
        tenant = request.metadata.get("tenant")
        target = request.target_agent_id
        d = await self._registry.get(target, tenant=tenant)
        if d is None:
            return PDelegationResult(request.delegation_id, "failed", error=f"unknown target agent: {target}")
        loop = d.config.get("loop") or (d.agent_type if d.agent_type in ("chat", "react") else "chat")
        raw = request.task_input.get("input")
        text = json.dumps(request.task_input) if raw is None else str(raw)
        agent_request = PAgentRequest(name=loop, input=text, conversation_id=request.metadata.get("conversation_id"),
                                      max_iterations=int(request.metadata.get("max_iterations", 10)),
                                      timeout=request.timeout)
        start = time.monotonic()
        await self._adjust(target, 1, tenant)
        try:
            result = await self._runtime.execute(agent_request)
        finally:
            await self._adjust(target, -1, tenant)
        duration = (time.monotonic() - start) * 1000.0
        completed = result.status == AgentStatus.COMPLETED
        d = await self._registry.get(target, tenant=tenant)
        if d is not None:
            await self._registry.update(target, {
                "avg_latency_ms": 0.8 * d.avg_latency_ms + 0.2 * duration,
                "success_rate": 0.8 * d.success_rate + 0.2 * (1.0 if completed else 0.0),
                "usage_count": d.usage_count + 1}, tenant=tenant)
        if completed:
            usage = {f: getattr(result.usage, f) for f in USAGE_FIELDS}
            return PDelegationResult(request.delegation_id, "completed",
                                     {"output": result.output, "iterations": result.iterations, "cost": result.cost,
                                      "usage": usage}, duration_ms=duration)
        return PDelegationResult(request.delegation_id, "failed", {"output": result.output},
                                 error=f"agent status: {result.status.value}", duration_ms=duration)

    async def _adjust(self, agent_id, delta, tenant):
        d = await self._registry.get(agent_id, tenant=tenant)
        if d is not None:
            await self._registry.update(agent_id, {"current_load": max(0, d.current_load + delta)}, tenant=tenant)


class StandIn:
    """An agent runtime answering at once."""

    def __init__(self):
        self.usage = AgentUsage(total_tokens=3)

    async def execute(self, request):
        return AgentResult("done: " + request.input, request.name, request.name, 1, [], self.usage, 0.0,
                           AgentStatus.COMPLETED, {})


# ---- the run --------------------------------------------------------------------------------------

def make_agents(rng):
    out = []
    for i in range(AGENTS):
        out.append(dict(agent_id=f"agent-{i:05d}", domain=rng.choice(DOMAINS),
                        capabilities=rng.sample(CAPS, rng.randint(1, 3)), health_score=round(rng.random(), 2),
                        priority=rng.randint(0, 20), cost_per_request=round(rng.random() * 1.5, 2),
                        avg_latency_ms=float(rng.randint(0, 1500)), available=rng.random() >= 0.1))
    return out


def ids(result):
    return [result.selected_agent.agent_id] + [a.agent_id for a in result.alternatives], result.routing_score


async def bench_routing(rng):
    specs = make_agents(rng)
    ours, peer = InMemoryCapabilityRouter(), PRouter()
    ours.set_agents([AgentDescriptor(**s) for s in specs])
    peer.set_agents([PAgent(**s) for s in specs])
    work = [(RoutingRequest(request_id="r", capability="search", metadata={"strategy": s} if s else {}),
             PRoutingRequest(request_id="r", capability="search", metadata={"strategy": s} if s else {}))
            for s in STRATEGIES]
    for q, p in work:
        a, b = ids(await ours.route(q)), ids(await peer.route(p))
        assert a[0] == b[0] and abs(a[1] - b[1]) < 1e-9, "quarlo and the peer disagree"
    per = {}
    for index, name in enumerate(STRATEGIES):
        times = {"quarlo": [], "plain Python": []}
        for _ in range(ROUNDS):
            for side, router, request in (("quarlo", ours, work[index][0]), ("plain Python", peer, work[index][1])):
                t0 = time.perf_counter()
                await router.route(request)
                times[side].append(time.perf_counter() - t0)
        per[name or "(fallback)"] = {k: min(v) for k, v in times.items()}
    return per


async def bench_delegation():
    ours_registry, peer_registry = InMemoryAgentRegistry(), PRegistry()
    await ours_registry.register(AgentDescriptor(agent_id="worker", agent_type="react"))
    await peer_registry.register(PAgent(agent_id="worker", agent_type="react"))
    runtime = StandIn()
    ours, peer = InMemoryDelegationEngine(runtime, ours_registry), PEngine(runtime, peer_registry)
    q = [DelegationRequest(delegation_id=f"d{i}", target_agent_id="worker", task_input={"input": f"task {i}"})
         for i in range(DELEGATIONS)]
    p = [PDelegationRequest(delegation_id=f"d{i}", target_agent_id="worker", task_input={"input": f"task {i}"})
         for i in range(DELEGATIONS)]
    a, b = await ours.delegate(q[0]), await peer.delegate(p[0])
    assert a.output == b.output and a.status == b.status, "quarlo and the peer disagree"

    async def run(engine, requests):
        for r in requests:
            await engine.delegate(r)

    times = {"quarlo": [], "plain Python": []}
    for _ in range(ROUNDS):
        for side, engine, requests in (("quarlo", ours, q), ("plain Python", peer, p)):
            t0 = time.perf_counter()
            await run(engine, requests)
            times[side].append(time.perf_counter() - t0)
    assert (await ours_registry.get("worker")).current_load == 0
    return {k: min(v) for k, v in times.items()}


async def main():
    routing = await bench_routing(random.Random(58))
    print(f"organization routing: {AGENTS} agents, one route per strategy, best of {ROUNDS} interleaved rounds")
    total_q = total_p = 0.0
    for name, t in routing.items():
        total_q += t["quarlo"]
        total_p += t["plain Python"]
        print(f"  {name:17s} quarlo {t['quarlo'] * 1000:8.2f} ms   plain Python {t['plain Python'] * 1000:8.2f} ms"
              f"   ratio {t['quarlo'] / t['plain Python']:.3f}")
    print(f"  ratio quarlo / plain Python, all strategies: {total_q / total_p:.3f} (goal <= 0.3)")
    d = await bench_delegation()
    print(f"organization delegation: {DELEGATIONS} single-strategy delegations, stand-in runtime answering at once")
    print(f"  quarlo       {d['quarlo'] * 1000:8.1f} ms  ({d['quarlo'] / DELEGATIONS * 1e6:.1f} us per delegation)")
    print(f"  plain Python {d['plain Python'] * 1000:8.1f} ms  ({d['plain Python'] / DELEGATIONS * 1e6:.1f} us per delegation)")
    print(f"  ratio quarlo / plain Python: {d['quarlo'] / d['plain Python']:.3f} (goal <= 0.5)")


if __name__ == "__main__":
    asyncio.run(main())
