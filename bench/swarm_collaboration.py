"""Swarm collaboration: quarlo's InMemoryCollaborationEngine against the same steps in plain Python, in one run.

Each of the seven strategies runs collaborations over 50 participants whose executor answers at once (an
`async def` returning a new dict with "output", "status" and "confidence"); blackboard and swarm run two rounds
(blackboard: nobody reports done, so 100 turns one at a time). Work per collaboration: the strategy's steps
(task inputs, the participant calls of each step started together and gathered with asyncio.gather, the
pairing of outputs), the run executor that adds the run id and tenant to a copy of every task input, the
status derivation walk over the output, the per-tenant status table and its eviction check.

Peer: the same engine in plain Python written the usual way: `async def` strategies over asyncio.gather,
dict comprehensions and copies, a recursive status walk with an id() set, dict tables, on an event loop
with eager tasks where the interpreter has them (3.12 on). Both give equal outputs and statuses (checked
before timing and every round). Rounds alternate between the two, the side that goes first changing. Reported: time per
participant call and the ratio quarlo / plain Python (goal <= 0.5).
"""
import asyncio
import os
import time

from quarlo.swarm.collaboration import InMemoryCollaborationEngine
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

PARTICIPANTS = [f"p{i:02d}" for i in range(50)]
RUNS = 40
ROUNDS = 5
STRATEGIES = ["peer_to_peer", "hub_and_spoke", "hierarchical", "federated", "marketplace", "blackboard", "swarm"]


async def executor(participant, task_input):
    return {"output": participant, "status": "completed", "confidence": 0.5}


# ---- the peer: the same engine in plain Python ----------------------------------------------------------

def p_done(request, output):
    s = request.strategy
    return CollaborationResult(request.request_id, "completed", output, request.participants,
                               {"strategy": s if type(s) is str else str(s)})


async def p_peer_to_peer(request, ex, session):
    ids = list(request.participants)
    outs = await asyncio.gather(*(ex(p, request.task) for p in ids))
    return p_done(request, {"contributions": dict(zip(request.participants, outs))})


async def p_hub_and_spoke(request, ex, session):
    ids = list(request.participants)
    if not ids:
        return p_done(request, {"hub": {}, "spokes": {}})
    hub = request.metadata.get("hub") or ids[0]
    spokes = [p for p in ids if p != hub]
    outs = await asyncio.gather(*(ex(p, request.task) for p in spokes))
    spoke_map = dict(zip(spokes, outs))
    hub_out = await ex(hub, {**request.task, "spoke_outputs": spoke_map})
    return p_done(request, {"hub": hub_out, "spokes": spoke_map})


async def p_hierarchical(request, ex, session):
    levels = request.metadata.get("levels") or [list(request.participants)]
    children, tiers = {}, []
    for level in levels:
        level_input = {**request.task, "children": children}
        outs = await asyncio.gather(*(ex(p, level_input) for p in level))
        children = dict(zip(level, outs))
        tiers.append(children)
    return p_done(request, {"root": tiers[-1], "tiers": tiers})


async def p_federated(request, ex, session):
    ids = list(request.participants)
    items = request.task.get("items")
    if isinstance(items, list) and ids:
        n = len(ids)
        assignments = {p: {**request.task, "items": items[i::n]} for i, p in enumerate(ids)}
    else:
        assignments = {p: request.task for p in ids}
    outs = await asyncio.gather(*(ex(p, assignments[p]) for p in ids))
    return p_done(request, {"partitions": dict(zip(ids, outs))})


async def p_marketplace(request, ex, session):
    ids = list(request.participants)
    bid_input = {**request.task, "phase": "bid"}
    bids = await asyncio.gather(*(ex(p, bid_input) for p in ids))
    scores = {p: float(b.get("confidence", 0.5)) for p, b in zip(ids, bids)}
    winner = min(scores, key=lambda p: (-scores[p], p))
    out = await ex(winner, request.task)
    return p_done(request, {"winner": winner, "output": out, "bids": scores})


async def p_blackboard(request, ex, session):
    board = session.shared_context.setdefault("blackboard", [])
    finished = False
    for r in range(int(request.metadata.get("max_rounds", 3))):
        for p in list(request.participants):
            out = await ex(p, {**request.task, "blackboard": list(board)})
            board.append({"participant": p, "round": r, "output": out})
            if out.get("done"):
                finished = True
                break
        if finished:
            break
    return p_done(request, {"blackboard": board, "converged": finished})


async def p_swarm(request, ex, session):
    shared, rounds = {}, []
    for _ in range(int(request.metadata.get("max_rounds", 3))):
        round_input = {**request.task, "shared": shared}
        ids = list(request.participants)
        outs = await asyncio.gather(*(ex(p, round_input) for p in ids))
        shared = dict(zip(ids, outs))
        rounds.append(shared)
    return p_done(request, {"rounds": rounds, "final": rounds[-1] if rounds else {}})


def p_statuses(node, seen):
    if isinstance(node, (dict, list, tuple)):
        if id(node) in seen:
            return
        seen.add(id(node))
    if isinstance(node, dict):
        s = node.get("status")
        if isinstance(s, str):
            yield s
        for v in node.values():
            yield from p_statuses(v, seen)
    elif isinstance(node, (list, tuple)):
        for v in node:
            yield from p_statuses(v, seen)


class PEngine:
    def __init__(self, ex):
        self._executor = ex
        self._strategies = {"peer_to_peer": p_peer_to_peer, "hub_and_spoke": p_hub_and_spoke,
                            "hierarchical": p_hierarchical, "federated": p_federated, "marketplace": p_marketplace,
                            "blackboard": p_blackboard, "swarm": p_swarm}
        self._status = {}
        self._max = 1000

    def _scoped(self, run_id, tenant):
        ex = self._executor

        async def scoped(p, task_input):
            return await ex(p, {**task_input, "_swarm_run_id": run_id, "_swarm_tenant": tenant})

        return scoped

    async def collaborate(self, request, *, tenant=None):
        name = request.strategy if type(request.strategy) is str else str(request.strategy)
        strategy = self._strategies[name]
        session = CollaborationSession(session_id=request.request_id, participants=request.participants,
                                       strategy=request.strategy)
        table = self._status.setdefault(tenant or "__default__", {})
        table[request.request_id] = "running"
        try:
            result = await strategy(request, self._scoped(request.request_id, tenant), session)
        except Exception as e:
            table[request.request_id] = "failed"
            return CollaborationResult(request.request_id, "failed", {}, request.participants, {"error": str(e)})
        found = list(p_statuses(result.output, set()))
        done = sum(1 for s in found if s == "completed")
        result.status = (result.status or "completed") if done == len(found) else ("failed" if done == 0 else "partial")
        table[request.request_id] = result.status or "completed"
        if len(table) > self._max:
            for rid in list(table):
                if len(table) <= self._max:
                    break
                if table[rid] != "running":
                    del table[rid]
        return result


def requests(name):
    md = {"max_rounds": 2} if name in ("blackboard", "swarm") else {}
    task = {"input": "go", "items": list(range(100))} if name == "federated" else {"input": "go"}
    return [CollaborationRequest(request_id=f"{name}-{i}", strategy=name, participants=list(PARTICIPANTS),
                                 task=dict(task), metadata=dict(md)) for i in range(RUNS)]


def calls_per_run(name):
    n = len(PARTICIPANTS)
    return {"marketplace": n + 1, "blackboard": 2 * n, "swarm": 2 * n}.get(name, n)


async def run(engine, name):
    out = []
    for r in requests(name):
        res = await engine.collaborate(r, tenant="acme")
        out.append((res.status, res.output))
    return out


async def main():
    ours, peer = InMemoryCollaborationEngine(executor, max_status_entries=1000), PEngine(executor)
    eager = asyncio.get_running_loop().get_task_factory() is not None
    print(f"swarm collaboration: {RUNS} collaborations of {len(PARTICIPANTS)} participants per strategy, "
          f"{ROUNDS} alternating rounds, peer on {'eager tasks' if eager else 'plain tasks (no eager tasks here)'} "
          f"(load {os.getloadavg()[0]:.1f})")
    total_q = total_p = 0.0
    total_calls = 0
    for name in STRATEGIES:
        a, b = await run(ours, name), await run(peer, name)
        assert a == b, f"quarlo and the peer disagree on {name}"
        tq = tp = 0.0
        for r in range(ROUNDS):
            # The side that goes first changes every round; both outputs are compared every round.
            for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                t0 = time.perf_counter()
                if side == 0:
                    a = await run(ours, name)
                    tq += time.perf_counter() - t0
                else:
                    b = await run(peer, name)
                    tp += time.perf_counter() - t0
            assert a == b, f"quarlo and the peer disagree on {name} in round {r}"
        calls = RUNS * ROUNDS * calls_per_run(name)
        total_q += tq
        total_p += tp
        total_calls += calls
        print(f"  {name:13s} quarlo {tq / calls * 1e6:6.2f} us/call   plain Python {tp / calls * 1e6:6.2f} us/call   "
              f"ratio {tq / tp:.3f}")
    print(f"  all strategies: quarlo {total_q / total_calls * 1e6:.2f} us/call, plain Python "
          f"{total_p / total_calls * 1e6:.2f} us/call, ratio {total_q / total_p:.3f} (goal <= 0.5)")


def bench_loop():
    # Eager tasks where the interpreter has them: the peer's gathered calls that end at once then
    # run without a loop pass each, its best setting (both sides share the loop).
    loop = asyncio.new_event_loop()
    if hasattr(asyncio, "eager_task_factory"):
        loop.set_task_factory(asyncio.eager_task_factory)
    return loop


if __name__ == "__main__":
    bench_loop().run_until_complete(main())
