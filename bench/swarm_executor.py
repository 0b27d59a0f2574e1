"""Swarm participant turns through the container's executor against the same steps in plain Python.

10,000 participant turns (a task input with "input", two context entries and the two reserved keys)
through `_swarm_participant_executor` over a scripted delegation engine, against an `async def`
executor in plain Python that copies the task, pops the reserved keys, builds the conversation id,
renders the task with json.dumps, builds the DelegationRequest with uuid.uuid4 ids and reduces the
result. Both run the turns sequentially on one event loop, alternating rounds; the engine records
every request, and the two runs' requests are checked identical apart from the random ids. Goal:
ratio <= 0.5. Prints the best round of each and the ratio.
"""
import asyncio
import json
import time
import uuid

from quarlo.core.container import _swarm_participant_executor
from quarlo.organization.types.enums import DelegationStatus
from quarlo.organization.types.models import DelegationRequest, DelegationResult

N = 10_000
ROUNDS = 5


def _escape(part):
    return part.replace("%", "%25").replace(":", "%3A")


def python_executor(delegation):
    async def executor(participant, task_input):
        payload = dict(task_input)
        raw = payload.pop("_swarm_run_id", "")
        run_id = str(raw) if raw else uuid.uuid4().hex[:12]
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
        request = DelegationRequest(delegation_id=str(uuid.uuid4()), target_agent_id=participant,
                                    task_input={"input": text},
                                    metadata={"conversation_id": conversation, "tenant": tenant})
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
    def __init__(self):
        self.requests = []
        self.result = DelegationResult(delegation_id="d", status=DelegationStatus.COMPLETED,
                                       output={"output": "ok", "iterations": 1, "cost": 0.0, "usage": {}})

    async def delegate(self, request):
        self.requests.append(request)
        return self.result


def tasks():
    return [{"input": f"part {i} of the plan", "_swarm_run_id": "run-7", "_swarm_tenant": "acme",
             "previous": {"author": "planner", "draft": f"draft \u00e9 {i}", "score": i / 7},
             "round": i % 3} for i in range(N)]


async def run(make, work):
    engine = Engine()
    executor = make(engine)
    start = time.perf_counter()
    for index, task in enumerate(work):
        await executor(f"agent-{index % 5}", task)
    return time.perf_counter() - start, engine.requests


def comparable(request):
    return (request.target_agent_id, request.task_input, request.metadata, request.timeout, request.max_retries)


async def main():
    work = tasks()
    best_q = best_p = float("inf")
    for _ in range(ROUNDS):
        q, q_requests = await run(_swarm_participant_executor, work)
        p, p_requests = await run(python_executor, work)
        assert [comparable(r) for r in q_requests] == [comparable(r) for r in p_requests]
        best_q, best_p = min(best_q, q), min(best_p, p)
    print(f"participant turns x{N}: quarlo {best_q * 1e3:.1f} ms, python {best_p * 1e3:.1f} ms, "
          f"ratio {best_q / best_p:.2f} (goal <= 0.5)")


if __name__ == "__main__":
    asyncio.run(main())
