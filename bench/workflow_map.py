"""The map node over 10,000 elements, with and without a concurrency limit.

The body is a Python no-op executor (an `async def execute` returning a NodeOutput at once) run once
per element through the engine's execute_node, each element in a context of its own (the parent's
input with the element under "item", copies of its variables, channels and extensions), results
collected in element order. The peer is the same steps in plain Python on asyncio: a per-element
context (dataclass, dict copies), the body node built per element, validate and execute awaited per
element, all elements gathered with asyncio.gather, each under an asyncio.Semaphore when a limit is
set, outputs copied in element order. Both give the same results (checked every round). Figures are the best
and median of interleaved rounds. Target: ratio <= 0.5.
"""
import asyncio
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import alternate
from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.nodes.map import MapNode

ELEMENTS = 10_000
ROUNDS = 5


class Noop:
    node_type = "noop"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"item": context.input["item"]})


@dataclass
class PNode:
    name: str
    node_type: str
    config: dict = field(default_factory=dict)


@dataclass
class POutput:
    node_name: str
    success: bool
    output: dict = field(default_factory=dict)
    error: Optional[str] = None


@dataclass
class PContext:
    workflow_id: str
    input: dict
    variables: dict = field(default_factory=dict)
    channels: dict = field(default_factory=dict)
    node_outputs: dict = field(default_factory=dict)
    extensions: dict = field(default_factory=dict)


class PNoop:
    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return POutput(node.name, True, {"item": context.input["item"]})


async def peer_map(items, parent, limit):
    executor = PNoop()
    semaphore = asyncio.Semaphore(limit) if limit else None

    async def run_one(item):
        ctx = PContext(parent.workflow_id, {**parent.input, "item": item}, dict(parent.variables),
                       dict(parent.channels), {}, dict(parent.extensions))
        node = PNode("m:body", "noop", {})
        if semaphore is not None:
            async with semaphore:
                if not await executor.validate(node):
                    return POutput(node.name, False, error="invalid")
                return await executor.execute(node, ctx)
        if not await executor.validate(node):
            return POutput(node.name, False, error="invalid")
        return await executor.execute(node, ctx)

    results = await asyncio.gather(*(run_one(i) for i in items))
    for r in results:
        if not r.success:
            return None
    outputs = [dict(r.output) for r in results]
    return {"results": outputs, "count": len(outputs)}


async def quarlo_map(node_def, parent):
    out = await MAP.execute(node_def, parent)
    return out.output


ENGINE = WorkflowEngine({"noop": Noop()})
MAP = MapNode(ENGINE)


def main():
    loop = asyncio.new_event_loop()
    items = list(range(ELEMENTS))
    cases = {}
    for limit in (None, 100):
        config = {"over": "$input.items", "body": {"node_type": "noop"}}
        if limit:
            config["max_concurrency"] = limit
        node_def = NodeDefinition("m", "map", config)
        q_parent = WorkflowContext("run", "bench", {"items": items})
        p_parent = PContext("run", {"items": items})
        q = loop.run_until_complete(quarlo_map(node_def, q_parent))
        p = loop.run_until_complete(peer_map(items, p_parent, limit))
        assert q == p, "quarlo and the peer mapped differently"
        label = f"limit {limit}" if limit else "no limit"
        cases[f"quarlo {label}"] = (lambda n=node_def, c=q_parent: loop.run_until_complete(quarlo_map(n, c)))
        cases[f"peer {label}"] = (lambda c=p_parent, l=limit: loop.run_until_complete(peer_map(items, c, l)))
    def check_round(results):
        for label in ("no limit", "limit 100"):
            assert results[f"quarlo {label}"] == results[f"peer {label}"], f"{label}: quarlo and the peer mapped differently"

    times = alternate(cases, ROUNDS, check_round)
    loop.close()
    print(f"map node over {ELEMENTS} elements, a Python no-op body")
    for label in ("no limit", "limit 100"):
        (qb, qm), (pb, pm) = times[f"quarlo {label}"], times[f"peer {label}"]
        print(f"{label}:")
        print(f"  quarlo       : best {qb * 1e3:8.1f} ms  median {qm * 1e3:8.1f} ms")
        print(f"  plain Python : best {pb * 1e3:8.1f} ms  median {pm * 1e3:8.1f} ms")
        print(f"  ratio        : {qb / pb:8.3f}  (target <= 0.5)")


if __name__ == "__main__":
    main()
