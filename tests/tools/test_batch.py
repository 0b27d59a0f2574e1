import asyncio
import uuid

import pytest

from quarlo.core.types import ToolCall
from quarlo.errors.tool import ToolNotFoundError
from quarlo.tools import RetryPolicy, ToolExecutionPolicy, ToolProviderRegistry, ToolRuntime

from .conftest import FakeProvider


def runtime(provider, **policy):
    reg = ToolProviderRegistry()
    reg.register(provider)
    return ToolRuntime(reg, policy=ToolExecutionPolicy(retry=RetryPolicy(max_retries=0), **policy))


class Counting(FakeProvider):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.described = 0

    async def describe(self, name):
        self.described += 1
        return await super().describe(name)


async def test_empty_batches():
    for policy in ({}, {"budget_limit": 1.0, "max_concurrent": 2}):
        p = Counting(tools={"t": lambda: 1})
        assert await runtime(p, **policy).execute_batch([], None) == []
        assert p.described == 0


async def test_budget_first_fit():
    p = Counting(tools={"a": lambda: "a", "b": lambda: "b", "c": lambda: "c"}, costs={"a": 0.6, "b": 0.5, "c": 0.4})
    calls = [ToolCall("1", "a"), ToolCall("2", "b"), ToolCall("3", "c")]
    results = await runtime(p, budget_limit=1.0).execute_batch(calls, None)
    assert [r.success for r in results] == [True, False, True]
    rejected = results[1]
    assert (rejected.call_id, rejected.tool_name, rejected.error_code, rejected.provider) == (
        "2", "b", "ToolBudgetExceededError", "fake")
    assert rejected.error_message == "Tool 'b' exceeded budget: 1.1 > 1.0"
    assert rejected.latency_ms == 0.0 and uuid.UUID(rejected.execution_id).version == 4
    assert sorted(p.calls) == ["a", "c"]


async def test_zero_and_negative_budgets():
    p = FakeProvider(tools={"free": lambda: 1, "paid": lambda: 2}, costs={"paid": 0.1})
    results = await runtime(p, budget_limit=0.0).execute_batch([ToolCall("1", "free"), ToolCall("2", "paid")], None)
    assert [r.success for r in results] == [True, False]
    results = await runtime(p, budget_limit=-1.0).execute_batch([ToolCall("1", "free"), ToolCall("2", "nobody")], None)
    assert [r.success for r in results] == [False, False]
    assert results[1].provider == "" and results[0].execution_id != results[1].execution_id


@pytest.mark.parametrize("cap,expected_peak", [(1, 1), (2, 2), (0, 4), (-1, 4), (True, 4), (None, 4), (2**70, 4)])
async def test_concurrency_cap(cap, expected_peak):
    running = {"now": 0, "peak": 0}
    full = asyncio.Event()  # as many calls run as the cap lets in

    async def work():
        running["now"] += 1
        running["peak"] = max(running["peak"], running["now"])
        if running["now"] == expected_peak:
            full.set()
        await asyncio.wait_for(full.wait(), 60)
        for _ in range(100):  # long enough, in steps of the loop, for any call let in too many to start
            await asyncio.sleep(0)
        running["now"] -= 1
        return 1

    p = Counting(tools={"w": work})
    results = await runtime(p, max_concurrent=cap).execute_batch([ToolCall(str(i), "w") for i in range(4)], None)
    assert [r.call_id for r in results] == ["0", "1", "2", "3"] and all(r.success for r in results)
    assert running["peak"] == expected_peak
    assert p.described == 4  # one lookup per call, none for admission without a budget


async def test_refused_call_ends_batch():
    """The refusal ends the batch; the call already running goes on to its end."""
    gate, ended, outcome = asyncio.Event(), asyncio.Event(), []

    async def slow():
        try:
            await gate.wait()
            outcome.append("done")
            return 1
        except asyncio.CancelledError:
            outcome.append("cancelled")
            raise
        finally:
            ended.set()

    p = FakeProvider(tools={"slow": slow})
    with pytest.raises(ToolNotFoundError):
        await runtime(p).execute_batch([ToolCall("1", "slow"), ToolCall("2", "missing")], None)
    gate.set()
    await asyncio.wait_for(ended.wait(), 60)
    assert outcome == ["done"]


async def test_same_call_twice():
    p = FakeProvider(tools={"t": lambda: "x"})
    call = ToolCall("1", "t")
    results = await runtime(p, max_concurrent=1).execute_batch([call, call], None)
    assert len(results) == 2 and p.calls == ["t", "t"] and results[0] is not results[1]
