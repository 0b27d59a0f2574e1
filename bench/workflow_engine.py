"""The workflow engine's run loop, and checkpoint writes in SQLite.

Runs: 10,000 runs of each of two graphs whose nodes are Python no-op executors (an `async def execute`
returning a NodeOutput at once): a 3-node chain, and a fan-out of 5 from one start node into a join
node (7 nodes; the five branches run as one batch, the join runs once and writes a channel with the
"add" reducer). Every run delivers its events to an async callback that counts them. The peer is the
same run loop written in plain Python on asyncio, in one coroutine, as a careful engineer writes it:
slotted dataclass records, the definition's lookups (nodes by name, outgoing edges, start nodes)
built once per definition, as a user's loop keeps them, a FIFO ready queue, a batch
of one node awaited directly and a larger batch gathered, results taken in batch order, visit
counts, success edges routed in declaration order, channel writes through a dict of reducer
functions, and the same events (node.started, node.completed, workflow.completed). Both give the
same outputs, channels and event counts, checked after every round. The peer runs twice: on an event
loop with eager tasks (3.12 and later), which start a gathered batch's nodes in batch order and make
tasks only of those that wait, as quarlo starts a batch's nodes: the fair peer; and on a plain loop,
where every node of a batch becomes a task. Python 3.11 has no eager tasks, so there only the plain
peer runs, and its fan-out figure flatters quarlo: run this benchmark on 3.12 or later for the fair
one. The chain runs no batch of several, so both peers give it the same. Figures are the best and median
of interleaved rounds (the side that goes first changing every round); the ratio is of medians. The
engine overhead per node is quarlo's median time minus the executors' own (the executor called alone
the same number of times), divided by the node runs.
Targets: ratio <= 0.5 and <= 20 us of engine overhead per node.

Instructions per run (INSTRUCTIONS=1, or `instructions` as the first argument): each side's runs of each
graph counted by valgrind's callgrind in a process of its own, as the difference of two run lengths (the
process start, the imports and a warm-up cancel out; every loop step counts, those that hold a garbage
collection included). The quarlo side runs on the package's manual clock, frozen: the engine's loop
slices yield by elapsed time, and under instrumentation a pass takes some fifty times as long, so on the
real clock the count would include passes that an uninstrumented run never makes; the frozen clock makes
the figure that of an uninstrumented run. The peers are those above (eager where the interpreter has it,
and plain). Goals: the chain at most 0.65 of the peer's instructions, the fan-out at most 0.32 of the
plain peer's.

Checkpoints: 2,000 saves of a 2 KB checkpoint state into a SQLite file, one awaited save at a time,
against one single-row INSERT and commit per save through Python's sqlite3 module on a file in the
same journal mode (WAL, synchronous FULL), the state encoded with json.dumps and the id made as
quarlo makes it ("cp_" and 8 hex digits of a version-4 UUID from buffered kernel randomness). The
saves alternate one by one (the side that goes first changing every save), so both files grow and
checkpoint alike; p50 and p90 of the per-save latency. Every workflow's latest state and the row
count are checked equal afterwards. Target: p50 ratio <= 1.5.
"""
import asyncio
import json
import os
import pathlib
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import Uuid4s, alternate, instructions_per_step
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowContext,
                                               WorkflowDefinition)
from quarlo.runtime.workflow.engine import WorkflowEngine

RUNS = 10_000
ROUNDS = 5
SAVES = 2_000
SLOTS = {"slots": True}


class Noop:
    node_type = "noop"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"ok": 1})


def chain():
    nodes = [NodeDefinition(n, "noop") for n in ("a", "b", "c")]
    edges = [EdgeDefinition("a", "b"), EdgeDefinition("b", "c")]
    return WorkflowDefinition("chain", "1", "", nodes, edges)


def fan_out():
    branches = [f"b{i}" for i in range(5)]
    nodes = [NodeDefinition("start", "noop")] + [NodeDefinition(b, "noop") for b in branches]
    nodes.append(NodeDefinition("join", "noop", {"writes": {"total": 1}}))
    edges = [EdgeDefinition("start", b) for b in branches] + [EdgeDefinition(b, "join") for b in branches]
    return WorkflowDefinition("fan", "1", "", nodes, edges, channels={"total": "add"})


async def quarlo_runs(engine, definition, runs):
    events = 0

    async def on_event(chunk):
        nonlocal events
        events += 1

    last = None
    for i in range(runs):
        ctx = WorkflowContext(f"r{i}", definition.name, {})
        last = await engine.execute_workflow(definition, ctx, on_event=on_event)
    return last.output, ctx.channels, events


# ---- the plain-Python peer -------------------------------------------------------------------

@dataclass(**SLOTS)
class PNode:
    name: str
    node_type: str
    config: dict = field(default_factory=dict)
    max_visits: int = 1


@dataclass(**SLOTS)
class PEdge:
    source: str
    target: str


@dataclass(**SLOTS)
class POutput:
    node_name: str
    success: bool
    output: dict = field(default_factory=dict)
    error: Optional[str] = None
    waiting: bool = False


@dataclass(**SLOTS)
class PState:
    node_name: str
    status: str
    output: Any = None
    started_at: Optional[float] = None
    completed_at: Optional[float] = None


@dataclass(**SLOTS)
class PChunk:
    event_type: str
    workflow_id: str
    node_name: Optional[str] = None
    node_status: Optional[str] = None
    output: Optional[dict] = None
    timestamp: float = 0.0


@dataclass(**SLOTS)
class PContext:
    workflow_id: str
    input: dict
    channels: dict = field(default_factory=dict)
    node_outputs: dict = field(default_factory=dict)
    extensions: dict = field(default_factory=dict)


REDUCERS = {"last": lambda c, i: i, "add": lambda c, i: (c if c else 0) + i}


class PNoop:
    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return POutput(node.name, True, {"ok": 1})


@dataclass(**SLOTS)
class PPlan:
    """A definition's lookups, built once per definition as a user's loop keeps them."""
    by_name: dict
    outgoing: dict
    starts: list
    reducers: dict


def peer_plan(nodes, edges, reducers):
    by_name = {n.name: n for n in nodes}
    has_in = {e.target for e in edges if e.source != e.target and e.target in by_name}
    outgoing = {}
    for e in edges:
        outgoing.setdefault(e.source, []).append(e)
    return PPlan(by_name, outgoing, [n.name for n in nodes if n.name not in has_in], reducers)


async def py_run(plan, executors, ctx, on_event):
    now = time.time
    by_name, outgoing, reducers = plan.by_name, plan.outgoing, plan.reducers
    states, visits = {}, {}
    ctx.extensions["_visits"] = visits
    wid, channels, node_outputs = ctx.workflow_id, ctx.channels, ctx.node_outputs
    queue = list(plan.starts)
    queued = set(queue)

    async def run_node(node):
        executor = executors[node.node_type]
        if not await executor.validate(node):
            return POutput(node.name, False, error="invalid")
        out = await executor.execute(node, ctx)
        st = states[node.name]
        st.status = "completed" if out.success else "failed"
        st.output = out
        st.completed_at = now()
        return out

    while queue:
        batch, queue = queue, []
        for name in batch:
            t = now()
            states[name] = PState(name, "running", None, t)
            await on_event(PChunk("node.started", wid, name, "running", None, t))
        if len(batch) == 1:
            outs = (await run_node(by_name[batch[0]]),)
        else:
            outs = await asyncio.gather(*[run_node(by_name[n]) for n in batch])
        for name, out in zip(batch, outs):
            node = by_name[name]
            node_outputs[name] = out
            visits[name] = visits.get(name, 0) + 1
            queued.discard(name)
            await on_event(PChunk("node.completed", wid, name, "completed", out.output, now()))
            writes = node.config.get("writes")
            if writes:
                for key, value in writes.items():
                    channels[key] = REDUCERS[reducers.get(key, "last")](channels.get(key), value)
            if out.success:
                for e in outgoing.get(name, ()):
                    target = e.target
                    if target not in queued and target in by_name \
                            and visits.get(target, 0) < by_name[target].max_visits:
                        queue.append(target)
                        queued.add(target)
    await on_event(PChunk("workflow.completed", wid, None, None, None, now()))
    return {n: s.output.output for n, s in states.items() if s.status == "completed"}


def peer_graph(definition):
    nodes = [PNode(n.name, n.node_type, dict(n.config)) for n in definition.nodes]
    edges = [PEdge(e.source, e.target) for e in definition.edges]
    return peer_plan(nodes, edges, dict(definition.channels))


async def peer_runs(plan, runs):
    executors = {"noop": PNoop()}
    events = 0

    async def on_event(chunk):
        nonlocal events
        events += 1

    for i in range(runs):
        ctx = PContext(f"r{i}", {})
        output = await py_run(plan, executors, ctx, on_event)
    return output, ctx.channels, events


async def executor_alone(calls):
    ex = Noop()
    node = NodeDefinition("a", "noop")
    ctx = WorkflowContext("r", "x", {})
    for _ in range(calls):
        await ex.validate(node)
        await ex.execute(node, ctx)


# ---- checkpoints -----------------------------------------------------------------------------

def two_kb_state(i):
    return {"workflow_id": f"w{i % 10}", "workflow_name": "bench", "workflow_version": "1", "status": "running",
            "input": {"text": "x" * 600}, "node_outputs": {f"n{k}": {"value": "y" * 100, "k": k} for k in range(10)},
            "channels": {"log": ["entry"] * 20}, "visits": {f"n{k}": 1 for k in range(10)}, "waiting_nodes": [],
            "created_at": 1.0, "updated_at": 2.0}


async def quarlo_saves(store, latencies):
    for i in range(SAVES):
        state = two_kb_state(i)
        t = time.perf_counter()
        await store.save_checkpoint(state["workflow_id"], state)
        latencies.append(time.perf_counter() - t)


def peer_saves(conn, ids):
    """The peer's saves, one per call of the generator's step (the caller interleaves them with quarlo's)."""
    insert = ("INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, created_at) "
              "VALUES (?, ?, ?, ?)")
    for i in range(SAVES):
        state = two_kb_state(i)
        t = time.perf_counter()
        conn.execute(insert, ("cp_" + ids.hex()[:8], state["workflow_id"], json.dumps(state), time.time()))
        conn.commit()
        yield time.perf_counter() - t


HAS_EAGER = hasattr(asyncio, "eager_task_factory")


def peer_loops():
    """The peer's event loops by name: "eager" (with eager tasks, 3.12 and later: a gathered batch's
    nodes start in batch order and only those that wait become tasks, as quarlo's do) where the
    interpreter has them, and "plain" (every gathered node a task)."""
    loops = {}
    if HAS_EAGER:
        eager = asyncio.new_event_loop()
        eager.set_task_factory(asyncio.eager_task_factory)
        loops["eager"] = eager
    loops["plain"] = asyncio.new_event_loop()
    return loops


# ---- instructions ----------------------------------------------------------------------------

HERE = pathlib.Path(__file__).resolve()
WARM_RUNS = 300


def counted_runs(side, label, runs):
    """`runs` runs of one side on one graph after a warm-up, untimed (what callgrind counts)."""
    definition = {"chain": chain, "fan-out": fan_out}[label]()
    if side == "quarlo":
        import quarlo._bridge_testing as bridge
        bridge.install_test_clock()  # frozen: no loop slice ends by elapsed time under instrumentation
        loop = asyncio.new_event_loop()
        engine = WorkflowEngine({"noop": Noop()})
        go = lambda n: loop.run_until_complete(quarlo_runs(engine, definition, n))
    else:
        loop = peer_loops()[side]
        graph = peer_graph(definition)
        go = lambda n: loop.run_until_complete(peer_runs(graph, n))
    go(WARM_RUNS)
    if runs:
        go(runs)


def instructions_per_run(side, label, short, long):
    return instructions_per_step(HERE, ["runs", side, label], short, long)


def instructions():
    short, long = 1_000, 3_000
    sides = ["quarlo"] + (["eager"] if HAS_EAGER else []) + ["plain"]
    print(f"instructions per run (callgrind; difference of {long} and {short} runs after {WARM_RUNS} warm-up runs, "
          f"whole process; quarlo on its frozen manual clock):")
    goals = {"chain": 0.65, "fan-out": 0.32}
    for label in ("chain", "fan-out"):
        got = {side: instructions_per_run(side, label, short, long) for side in sides}
        shown = "  ".join(f"{side} {got[side] / 1e3:7.1f}k" for side in sides)
        # The chain runs no batch of several, so both peers do the same work there; the fan-out's goal is
        # of the plain peer (every gathered node a task), the one every interpreter has.
        ratios = "  ".join(f"/{side} {got['quarlo'] / got[side]:.3f}" for side in sides[1:])
        ratio = got["quarlo"] / got["plain"]
        print(f"  {label:<8}: {shown}  ratio {ratios}  (goal <= {goals[label]} of plain: "
              f"{'met' if ratio <= goals[label] else 'NOT met'})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "runs":
        _, _, side, label, n = sys.argv
        counted_runs(side, label, int(n))
        return
    if (len(sys.argv) > 1 and sys.argv[1] == "instructions") or os.environ.get("INSTRUCTIONS") == "1":
        instructions()
        return
    loop, ploops = asyncio.new_event_loop(), peer_loops()
    engine = WorkflowEngine({"noop": Noop()})
    graphs = {"chain": (chain(), 3), "fan-out": (fan_out(), 7)}
    cases = {}
    for label, (definition, per_run) in graphs.items():
        graph = peer_graph(definition)
        cases[f"quarlo {label}"] = (lambda d=definition: loop.run_until_complete(quarlo_runs(engine, d, RUNS)))
        for kind, ploop in ploops.items():
            cases[f"peer {kind} {label}"] = (lambda g=graph, pl=ploop: pl.run_until_complete(peer_runs(g, RUNS)))
        cases[f"executor {label}"] = (lambda n=per_run: loop.run_until_complete(executor_alone(RUNS * n)))
    checked = [0]

    def check(results):
        for label in graphs:
            q = results[f"quarlo {label}"]
            for kind in ploops:
                p = results[f"peer {kind} {label}"]
                assert q == p, f"{label}: quarlo and the {kind} peer differ: {q} != {p}"
        checked[0] += 1

    times = alternate(cases, ROUNDS, check)
    print(f"{RUNS} runs per graph, Python no-op executors, events to an async callback, {ROUNDS} rounds "
          f"(load {os.getloadavg()[0]:.1f})")
    for label, (definition, per_run) in graphs.items():
        (qb, qm), (_, em) = times[f"quarlo {label}"], times[f"executor {label}"]
        overhead_us = (qm - em) / (RUNS * per_run) * 1e6
        print(f"{label} ({per_run} nodes):")
        print(f"  quarlo       : best {qb * 1e3:8.1f} ms  median {qm * 1e3:8.1f} ms")
        for kind in ploops:
            pb, pm = times[f"peer {kind} {label}"]
            how = "eager tasks" if kind == "eager" else "every gathered node a task"
            print(f"  Python {kind:<6}: best {pb * 1e3:8.1f} ms  median {pm * 1e3:8.1f} ms  (slotted records, {how})")
        print(f"  outputs, channels and event counts matched in all {checked[0]} rounds")
        for kind in ploops:
            fair = "the fair peer" if kind == "eager" else (
                "flatters quarlo where a batch has several nodes" if HAS_EAGER else
                "the only peer on this interpreter, which has no eager tasks; flatters quarlo where a batch has "
                "several nodes: run on 3.12+ for the fair figure")
            print(f"  ratio {kind:<6} : {qm / times[f'peer {kind} {label}'][1]:8.3f}  (medians; target <= 0.5; {fair})")
        print(f"  engine overhead per node: {overhead_us:6.2f} us  (target <= 20)")

    with tempfile.TemporaryDirectory() as tmp:
        store = SQLiteCheckpointManager(os.path.join(tmp, "quarlo.db"))
        conn = sqlite3.connect(os.path.join(tmp, "peer.db"))
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA synchronous=FULL")
        conn.execute("CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, workflow_id TEXT NOT NULL, "
                     "state_json TEXT NOT NULL, created_at REAL NOT NULL)")
        conn.execute("CREATE INDEX idx_workflow_checkpoints_workflow ON workflow_checkpoints(workflow_id)")
        q_lat, p_lat = [], []

        async def one_save(i):
            state = two_kb_state(i)
            t = time.perf_counter()
            await store.save_checkpoint(state["workflow_id"], state)
            q_lat.append(time.perf_counter() - t)

        peer = peer_saves(conn, Uuid4s())
        for i in range(SAVES):
            if i % 2 == 0:
                loop.run_until_complete(one_save(i))
                p_lat.append(next(peer))
            else:
                p_lat.append(next(peer))
                loop.run_until_complete(one_save(i))
        size = len(json.dumps(two_kb_state(0)))
        for w in range(10):
            q_state = loop.run_until_complete(store.load_latest(f"w{w}"))
            p_state = json.loads(conn.execute("SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? "
                                              "ORDER BY rowid DESC LIMIT 1", (f"w{w}",)).fetchone()[0])
            assert q_state == p_state, w
        (rows,) = conn.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()
        with sqlite3.connect(os.path.join(tmp, "quarlo.db")) as check_conn:
            (q_rows,) = check_conn.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()
        assert rows == q_rows == SAVES, (rows, q_rows)
        store.close()
        conn.close()
    qp50, pp50 = statistics.median(q_lat), statistics.median(p_lat)
    qp90, pp90 = statistics.quantiles(q_lat, n=10)[-1], statistics.quantiles(p_lat, n=10)[-1]
    print(f"checkpoint saves of a {size}-byte state ({len(q_lat)} each, alternating save by save, file, WAL, "
          f"synchronous FULL):")
    print(f"  quarlo       : p50 {qp50 * 1e6:8.1f} us  p90 {qp90 * 1e6:8.1f} us")
    print(f"  sqlite3      : p50 {pp50 * 1e6:8.1f} us  p90 {pp90 * 1e6:8.1f} us")
    print(f"  outputs matched: every workflow's latest state and the {rows} rows on each side")
    print(f"  p50 ratio    : {qp50 / pp50:8.3f}  (target <= 1.5)")
    loop.close()
    for ploop in ploops.values():
        ploop.close()


if __name__ == "__main__":
    main()
