"""Swarm participant turns through the container's executor against the same steps in plain Python.

10,000 participant turns (a task input with "input", two context entries and the two reserved keys)
through `_swarm_participant_executor` over a scripted delegation engine, against an `async def`
executor in plain Python that copies the task, pops the reserved keys, builds the conversation id,
renders the task with json.dumps, builds its own slotted delegation request (the same fields and
defaults) with a version-4 id from kernel randomness read 4 KiB at a time (as quarlo makes its ids,
rather than a system call per uuid4()) and reduces the engine's result (a slotted record on its
side, quarlo's DelegationResult on quarlo's). Both run the turns sequentially on one event loop in
alternating rounds, the side that goes first changing every round; the engine records every request,
and every round checks the two runs' requests identical apart from the random ids, and the
contributions identical. Goal: ratio <= 0.5. Prints the best and median round of each and the ratio
of medians.
"""
import asyncio
import enum
import json
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from typing import Optional

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Uuid4s  # noqa: E402

from quarlo.core.container import _swarm_participant_executor  # noqa: E402
from quarlo.organization.types.enums import DelegationStatus  # noqa: E402
from quarlo.organization.types.models import DelegationResult  # noqa: E402

N = 10_000
ROUNDS = 7
IDS = Uuid4s()


@dataclass(slots=True)
class PDelegationRequest:
    delegation_id: str = ""
    source_agent_id: str = ""
    target_agent_id: str = ""
    capability: Optional[str] = None
    task_input: dict = field(default_factory=dict)
    timeout: float = 30.0
    retry_count: int = 0
    max_retries: int = 3
    metadata: dict = field(default_factory=dict)


class PStatus(enum.Enum):
    COMPLETED = "completed"


@dataclass(slots=True)
class PDelegationResult:
    delegation_id: str
    status: PStatus
    output: dict = field(default_factory=dict)
    error: Optional[str] = None


def _escape(part):
    return part.replace("%", "%25").replace(":", "%3A")


def python_executor(delegation):
    async def executor(participant, task_input):
        payload = dict(task_input)
        raw = payload.pop("_swarm_run_id", "")
        run_id = str(raw) if raw else IDS.hex()[:12]
        tenant = payload.pop("_swarm_tenant", None)
        scope = "-" if tenant is None else "n" + _escape(tenant)
        conversation = f"swarm:{scope}:{_escape(run_id)}:{_escape(participant)}"
        base = payload.get("input")
        extras = {k: v for k, v in payload.items() if k != "input"}
        if not extras:
            text = json.dumps(payload, default=str) if base is None else str(base)
        else:
            rendered = json.dumps(extras, indent=2, default=str)
            text = rendered if base is None else f"{base}\n\nContext from the collaboration so far:\n{rendered}"
        request = PDelegationRequest(IDS.text(), "", participant, None, {"input": text}, 30.0, 0, 3,
                                     {"conversation_id": conversation, "tenant": tenant})
        result = await delegation.delegate(request)
        output = result.output
        contribution = {"output": output.get("output", ""), "status": result.status.value}
        for key in ("cost", "usage", "iterations"):
            if key in output:
                contribution[key] = output[key]
        if result.error:
            contribution["error"] = result.error
        return contribution

    return executor


class Engine:
    def __init__(self, result):
        self.requests = []
        self.result = result

    async def delegate(self, request):
        self.requests.append(request)
        return self.result


def quarlo_engine():
    return Engine(DelegationResult(delegation_id="d", status=DelegationStatus.COMPLETED,
                                   output={"output": "ok", "iterations": 1, "cost": 0.0, "usage": {}}))


def peer_engine():
    return Engine(PDelegationResult("d", PStatus.COMPLETED, {"output": "ok", "iterations": 1, "cost": 0.0, "usage": {}}))


def tasks():
    return [{"input": f"part {i} of the plan", "_swarm_run_id": "run-7", "_swarm_tenant": "acme",
             "previous": {"author": "planner", "draft": f"draft \u00e9 {i}", "score": i / 7},
             "round": i % 3} for i in range(N)]


async def run(make, engine, work):
    executor = make(engine)
    out = []
    start = time.perf_counter()
    for index, task in enumerate(work):
        out.append(await executor(f"agent-{index % 5}", task))
    return time.perf_counter() - start, engine.requests, out


def comparable(request):
    return (request.source_agent_id, request.target_agent_id, request.capability, request.task_input,
            request.metadata, request.timeout, request.retry_count, request.max_retries)


async def main():
    work = tasks()
    tq, tp = [], []
    for r in range(ROUNDS):
        if r % 2 == 0:
            q, q_requests, q_out = await run(_swarm_participant_executor, quarlo_engine(), work)
            p, p_requests, p_out = await run(python_executor, peer_engine(), work)
        else:
            p, p_requests, p_out = await run(python_executor, peer_engine(), work)
            q, q_requests, q_out = await run(_swarm_participant_executor, quarlo_engine(), work)
        assert [comparable(x) for x in q_requests] == [comparable(x) for x in p_requests], "the requests differ"
        assert q_out == p_out, "the contributions differ"
        tq.append(q)
        tp.append(p)
    q, p = statistics.median(tq), statistics.median(tp)
    print(f"participant turns x{N}, {ROUNDS} rounds: quarlo best {min(tq) * 1e3:.1f} ms median {q * 1e3:.1f} ms, "
          f"plain Python best {min(tp) * 1e3:.1f} ms median {p * 1e3:.1f} ms; outputs matched every round "
          f"(requests and contributions); ratio {q / p:.2f} (medians; goal <= 0.5)")


if __name__ == "__main__":
    asyncio.run(main())
