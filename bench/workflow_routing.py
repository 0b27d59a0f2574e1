"""Routing 10,000 node outputs through a workflow's channels and edges: quarlo's apply_writes and edge
evaluators against the same steps in plain Python.

100 runs of 100 node outputs each. Every output writes four channels (an "append" log, an "add"
counter, a "merge" state map and a channel without a reducer, so "last"), then its four outgoing
edges are evaluated: a success edge, a failure edge and two condition edges, one comparing the
node's own output ("route == 'left'") and one reading a variable ("mode != 'strict'"). The writes
of each node are its configuration's, made once. Both sides await each edge evaluator's `evaluate`
in one asyncio coroutine, the way an engine routes edges.

The peer is plain Python written the usual way: slotted dataclass records, a dict of reducer functions
(list(), +, dict.update), apply_writes as a loop over the writes, evaluator classes with
`async def evaluate`, and the condition read with str.partition and str.strip over a scope merged
with {**channels, **variables, **output}. Both produce the same channels and the same edge decisions
(checked every round). Figures are the best and median of interleaved rounds, in milliseconds for the 10,000
outputs, for the whole routing and for its two parts alone: the writes, and the condition edges; the
ratio is of medians. Target: ratio <= 0.5.
"""
import asyncio
import os
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import PyNodeOutput as POutput, alternate
from quarlo.runtime.workflow.channels import apply_writes as q_apply_writes
from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge

RUNS = 100
NODES = 100
ROUNDS = 9
REDUCERS = {"log": "append", "count": "add", "state": "merge"}
EDGES = [("success", None), ("failure", None), ("condition", "route == 'left'"), ("condition", "mode != 'strict'")]


def writes_of(i):
    return {"log": f"node-{i}", "count": 1, "state": {f"k{i % 7}": i}, "last": i}


WRITES = [writes_of(i) for i in range(NODES)]


# ---- quarlo ----------------------------------------------------------------------------------

def quarlo_setup():
    evaluators = {e.type: e for e in (SuccessEdge(), FailureEdge(), ConditionEdge())}
    edges = [EdgeDefinition(f"n", "next", t, c) for t, c in EDGES]
    outputs = [NodeOutput(f"n{i}", i % 5 != 0, {"route": "left" if i % 3 else "right"}) for i in range(NODES)]
    return evaluators, edges, outputs


async def quarlo_run(setup):
    evaluators, edges, outputs = setup
    taken = []
    contexts = []
    for r in range(RUNS):
        ctx = WorkflowContext(f"run-{r}", "bench", {}, {"mode": "lenient" if r % 2 else "strict"}, {"count": 0})
        channels = ctx.channels
        for i, out in enumerate(outputs):
            q_apply_writes(channels, WRITES[i], REDUCERS)
            for edge in edges:
                taken.append(await evaluators[edge.edge_type].evaluate(edge, out, ctx))
        contexts.append(channels)
    return contexts, taken


# ---- the plain-Python peer -------------------------------------------------------------------

@dataclass(slots=True)
class PEdge:
    source: str
    target: str
    edge_type: str = "success"
    condition: Optional[str] = None
    config: dict = field(default_factory=dict)
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PContext:
    workflow_id: str
    workflow_name: str
    input: dict
    variables: dict = field(default_factory=dict)
    channels: dict = field(default_factory=dict)
    node_outputs: dict = field(default_factory=dict)
    extensions: dict = field(default_factory=dict)


def _last(current, incoming):
    return incoming


def _append(current, incoming):
    out = [] if current is None else list(current)
    if isinstance(incoming, list):
        out.extend(incoming)
    else:
        out.append(incoming)
    return out


def _add(current, incoming):
    return (current if current else 0) + incoming


def _merge(current, incoming):
    out = dict(current) if current else {}
    out.update(incoming)
    return out


PY_REDUCERS = {"last": _last, "append": _append, "add": _add, "merge": _merge}


def py_apply_writes(channels, writes, reducers):
    for name, value in writes.items():
        reducer = PY_REDUCERS.get(reducers.get(name, "last"))
        if reducer is None:
            raise ValueError(f"unknown channel reducer: {reducers.get(name)!r}")
        channels[name] = reducer(channels.get(name), value)


def py_matches(condition, values):
    if "==" in condition:
        op = "=="
    elif "!=" in condition:
        op = "!="
    else:
        return bool(values.get(condition.strip()))
    key, _, expected = condition.partition(op)
    equal = str(values.get(key.strip())) == expected.strip().strip("'\"")
    return equal if op == "==" else not equal


class PSuccess:
    type = "success"

    async def evaluate(self, edge, node_output, context):
        return node_output.success


class PFailure:
    type = "failure"

    async def evaluate(self, edge, node_output, context):
        return not node_output.success


class PCondition:
    type = "condition"

    async def evaluate(self, edge, node_output, context):
        if not edge.condition:
            return node_output.success
        scope = {**context.channels, **context.variables, **node_output.output}
        return py_matches(edge.condition, scope)


def peer_setup():
    evaluators = {e.type: e for e in (PSuccess(), PFailure(), PCondition())}
    edges = [PEdge("n", "next", t, c) for t, c in EDGES]
    outputs = [POutput(f"n{i}", i % 5 != 0, {"route": "left" if i % 3 else "right"}) for i in range(NODES)]
    return evaluators, edges, outputs


async def peer_run(setup):
    evaluators, edges, outputs = setup
    taken = []
    contexts = []
    for r in range(RUNS):
        ctx = PContext(f"run-{r}", "bench", {}, {"mode": "lenient" if r % 2 else "strict"}, {"count": 0})
        channels = ctx.channels
        for i, out in enumerate(outputs):
            py_apply_writes(channels, WRITES[i], REDUCERS)
            for edge in edges:
                taken.append(await evaluators[edge.edge_type].evaluate(edge, out, ctx))
        contexts.append(channels)
    return contexts, taken


def writes_only(apply):
    def run():
        for _ in range(RUNS):
            channels = {"count": 0}
            for w in WRITES:
                apply(channels, w, REDUCERS)
        return channels
    return run


async def conditions_only(setup, make_context):
    evaluators, edges, outputs = setup
    conditions = [e for e in edges if e.edge_type == "condition"]
    evaluate = evaluators["condition"].evaluate
    ctx = make_context()
    fired = 0
    for _ in range(RUNS):
        for out in outputs:
            for edge in conditions:
                if await evaluate(edge, out, ctx):
                    fired += 1
    return fired


def main():
    loop = asyncio.new_event_loop()
    q, p = quarlo_setup(), peer_setup()
    q_result = loop.run_until_complete(quarlo_run(q))
    p_result = loop.run_until_complete(peer_run(p))
    assert q_result == p_result, "quarlo and the peer routed differently"
    assert sum(q_result[1]) and not all(q_result[1])
    q_ctx = lambda: WorkflowContext("r", "bench", {}, {"mode": "lenient"}, {"count": 0})
    p_ctx = lambda: PContext("r", "bench", {}, {"mode": "lenient"}, {"count": 0})
    def check_round(results):
        assert results["quarlo"] == results["peer"], "quarlo and the peer routed differently"
        assert results["quarlo writes"] == results["peer writes"], "quarlo and the peer wrote different channels"
        assert results["quarlo conditions"] == results["peer conditions"], "quarlo and the peer decided differently"

    times = alternate({
        "quarlo": lambda: loop.run_until_complete(quarlo_run(q)),
        "peer": lambda: loop.run_until_complete(peer_run(p)),
        "quarlo writes": writes_only(q_apply_writes),
        "peer writes": writes_only(py_apply_writes),
        "quarlo conditions": lambda: loop.run_until_complete(conditions_only(q, q_ctx)),
        "peer conditions": lambda: loop.run_until_complete(conditions_only(p, p_ctx)),
    }, ROUNDS, check_round)
    loop.close()
    n = RUNS * NODES
    print(f"{n} node outputs: 4 channel writes and 4 edge evaluations each ({RUNS} runs of {NODES}), {ROUNDS} "
          f"rounds, outputs matched in every round (load {os.getloadavg()[0]:.1f})")
    for label, key, target in (("routing", "", 0.5), ("writes alone", " writes", None),
                               ("conditions alone", " conditions", None)):
        (qb, qm), (pb, pm) = times["quarlo" + key], times["peer" + key]
        print(f"{label}:")
        print(f"  quarlo       : best {qb * 1e3:8.2f} ms  median {qm * 1e3:8.2f} ms")
        print(f"  plain Python : best {pb * 1e3:8.2f} ms  median {pm * 1e3:8.2f} ms")
        print(f"  ratio        : {qm / pm:8.3f}  (medians)" + (f"  (target <= {target})" if target else ""))


if __name__ == "__main__":
    main()
