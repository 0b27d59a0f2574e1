import asyncio

import pytest

from quarlo.events import EventEmitter
from quarlo.organization import (
    AgentDescriptor,
    DelegationRequest,
    DelegationResult,
    DelegationStatus,
    DelegationStrategy,
    InMemoryAgentRegistry,
    InMemoryDelegationEngine,
    OrganizationRequest,
)
from quarlo.organization.delegation import in_memory
from quarlo.organization.delegation.strategies import (
    ConditionalStrategy,
    ParallelStrategy,
    RetryStrategy,
    SequentialStrategy,
    SingleStrategy,
)
from quarlo.organization.delegation.types import DelegationContext
from quarlo.organization.interfaces import DelegationEngine
from quarlo.organization.interfaces.delegation import DelegationStrategy as StrategyProtocol
from quarlo.runtime.agent import AgentResult, AgentRuntime, AgentStatus, AgentUsage

COMPLETED, FAILED = DelegationStatus.COMPLETED, DelegationStatus.FAILED


class StandIn:
    """An agent runtime answering from a script per loop input: a status, a delay, or an exception."""

    def __init__(self, script=None, delay=0.0):
        self.script = script or {}
        self.delay = delay
        self.requests = []
        self.finished = []

    async def execute(self, request):
        self.requests.append(request)
        step = self.script.get(request.input, AgentStatus.COMPLETED)
        try:
            if self.delay:
                await asyncio.sleep(self.delay)
            if isinstance(step, BaseException):
                raise step
            return AgentResult(f"answer to {request.input}", request.name, request.name, 2, [],
                               AgentUsage(total_tokens=7), 0.5, step, {})
        finally:
            self.finished.append(request.input)


class Events:
    def __init__(self):
        self.emitter = EventEmitter()
        self.seen = []
        for action in ("started", "completed", "failed", "escalated"):
            self.emitter.on(f"organization.delegation.{action}", self._record)

    async def _record(self, event):
        self.seen.append((event.name.rsplit(".", 1)[1], dict(event.data)))


async def test_a_request_that_is_no_delegation_request_is_a_type_error_before_anything_runs():
    runtime, events = StandIn(), Events()
    engine = InMemoryDelegationEngine(runtime, events=events.emitter)
    with pytest.raises(TypeError) as err:
        await engine.delegate(OrganizationRequest(request_id="q", target_agent_id="a", task_input={"input": "hi"}))
    assert str(err.value) == "request: expected DelegationRequest, got OrganizationRequest"
    assert runtime.requests == [] and events.seen == []


def req(target="a", input="hi", **metadata):
    return DelegationRequest(delegation_id="d1", target_agent_id=target, task_input={"input": input},
                             metadata=metadata)


@pytest.fixture
async def org():
    registry = InMemoryAgentRegistry()
    for name in ("a", "b", "c"):
        await registry.register(AgentDescriptor(agent_id=name, agent_type="react"))
    runtime = StandIn()
    events = Events()
    engine = InMemoryDelegationEngine(runtime, registry, events.emitter)
    return engine, registry, runtime, events


# ---- engine ---------------------------------------------------------------------------------------

async def test_single_run_output_statistics_and_events(org):
    engine, registry, runtime, events = org
    result = await engine.delegate(req())
    assert result.status is COMPLETED and result.error is None and result.delegation_id == "d1"
    assert set(result.output) == {"output", "iterations", "cost", "usage"}
    assert result.output["output"] == "answer to hi" and result.output["usage"]["total_tokens"] == 7
    assert list(result.output["usage"]) == ["total_input_tokens", "total_output_tokens", "total_tokens",
                                            "chat_tokens", "embedding_tokens", "tool_calls_count",
                                            "tool_calls_duration_ms", "total_duration_ms", "llm_duration_ms"]
    sent = runtime.requests[0]
    assert (sent.name, sent.input, sent.max_iterations, sent.timeout, sent.conversation_id) == (
        "react", "hi", 10, 30.0, None)
    a = await registry.get("a")
    assert a.usage_count == 1 and a.current_load == 0 and a.success_rate == 1.0
    assert events.seen == [("started", {"delegation_id": "d1", "strategy": "single"}),
                           ("completed", {"delegation_id": "d1", "status": COMPLETED})]
    assert engine._results["d1"] is result and engine._requests["d1"] is not None and engine._tasks == {}
    assert isinstance(engine, DelegationEngine)


@pytest.mark.parametrize("depth, limit, error", [
    (4, 5, None), (5, 5, "max delegation depth exceeded (5)"), ("2", 3, None), (0, 0, "max delegation depth exceeded (0)"),
])
async def test_depth_limit(depth, limit, error):
    engine = InMemoryDelegationEngine(StandIn(), max_depth=limit)
    result = await engine.delegate(req(delegation_depth=depth))
    assert result.error == error


async def test_refusals_send_nothing_and_cannot_be_retried(org):
    engine, _, runtime, events = org
    both = await engine.delegate(req(delegation_depth=9, strategy="Single"))
    assert both.status is FAILED and both.error == "max delegation depth exceeded (5)"
    unknown = await engine.delegate(req(strategy="Single"))
    assert unknown.error == "unknown delegation strategy: Single"
    assert events.seen == [] and runtime.requests == []
    assert (await engine.retry("d1")).error == "unknown delegation"
    with pytest.raises(ValueError):
        await engine.delegate(req(delegation_depth="deep"))


async def test_strategy_by_enum_and_custom_maps():
    engine = InMemoryDelegationEngine(StandIn(), strategies={"single": SingleStrategy()})
    assert (await engine.delegate(req(strategy=DelegationStrategy.SINGLE))).status is COMPLETED
    assert (await engine.delegate(req(strategy="parallel"))).error == "unknown delegation strategy: parallel"
    assert list(InMemoryDelegationEngine(strategies={})._strategies) == [
        "single", "retry", "sequential", "parallel", "conditional"]


async def test_without_runtime_or_registry():
    events = Events()
    engine = InMemoryDelegationEngine(events=events.emitter)
    result = await engine.delegate(req())
    assert (result.status, result.error) == (FAILED, "no agent runtime configured")
    assert [e[0] for e in events.seen] == ["started", "failed"] and engine._results["d1"] is result
    runtime = StandIn()
    assert (await InMemoryDelegationEngine(runtime).delegate(req(target="react"))).status is COMPLETED
    assert runtime.requests[0].name == "react"


@pytest.mark.parametrize("descriptor, loop", [
    ({"config": {"loop": "tool"}}, "tool"), ({"agent_type": "react"}, "react"), ({"agent_type": "tool"}, "chat"),
    ({}, "chat"), ({"agent_type": "chat", "config": {"loop": ""}}, "chat"),
])
async def test_loop_resolution(descriptor, loop):
    registry, runtime = InMemoryAgentRegistry(), StandIn()
    await registry.register(AgentDescriptor(agent_id="x", **descriptor))
    await InMemoryDelegationEngine(runtime, registry).delegate(req("x"))
    assert runtime.requests[0].name == loop


@pytest.mark.parametrize("task_input, expected", [
    ({"input": "hello"}, "hello"), ({"input": ""}, ""), ({"input": 5}, "5"),
    ({"a": 1, "b": "é"}, '{"a": 1, "b": "\\u00e9"}'), ({"input": None, "k": [1]}, '{"input": null, "k": [1]}'),
])
async def test_agent_input(task_input, expected):
    runtime = StandIn()
    await InMemoryDelegationEngine(runtime).delegate(
        DelegationRequest(delegation_id="d", target_agent_id="chat", task_input=task_input,
                          metadata={"conversation_id": "c9", "max_iterations": "4"}, timeout=7.5))
    sent = runtime.requests[0]
    assert (sent.input, sent.conversation_id, sent.max_iterations, sent.timeout) == (expected, "c9", 4, 7.5)


async def test_unknown_target_and_failed_status(org):
    engine, registry, runtime, _ = org
    missing = await engine.delegate(req("zz"))
    assert (missing.status, missing.error) == (FAILED, "unknown target agent: zz") and runtime.requests == []
    runtime.script["slow"] = AgentStatus.TIMEOUT
    timed_out = await engine.delegate(req("a", "slow"))
    assert (timed_out.error, timed_out.output) == ("agent status: timeout", {"output": "answer to slow"})
    a = await registry.get("a")
    assert (a.success_rate, a.usage_count) == (pytest.approx(0.8), 1)


async def test_ema_statistics_from_defaults(clock):
    class Timed(StandIn):
        async def execute(self, request):
            clock.advance(0.1 if request.input == "long" else 0.05)
            return await super().execute(request)

    registry = InMemoryAgentRegistry()
    await registry.register(AgentDescriptor(agent_id="a"))
    runtime = Timed({"short": AgentStatus.ERROR})
    engine = InMemoryDelegationEngine(runtime, registry)
    first = await engine.delegate(req("a", "long"))
    a = await registry.get("a")
    assert first.duration_ms == pytest.approx(100.0)
    assert (a.avg_latency_ms, a.success_rate, a.usage_count) == (pytest.approx(20.0), 1.0, 1)
    await engine.delegate(req("a", "short"))
    assert (a.avg_latency_ms, a.success_rate, a.usage_count) == (pytest.approx(26.0), pytest.approx(0.8), 2)
    assert in_memory._EMA_ALPHA == 0.2


async def test_runtime_error_restores_load_and_passes(org):
    engine, registry, runtime, events = org
    boom = RuntimeError("runtime broke")
    runtime.script["bad"] = boom
    with pytest.raises(RuntimeError) as err:
        await engine.delegate(req("a", "bad"))
    assert err.value is boom
    a = await registry.get("a")
    assert a.current_load == 0 and a.usage_count == 0
    assert "d1" in engine._requests and "d1" not in engine._results and engine._tasks == {}
    assert [e[0] for e in events.seen] == ["started"]


async def test_load_is_raised_during_the_run(org):
    engine, registry, runtime, _ = org
    a = await registry.get("a")
    a.current_load = 2
    seen = []

    class Watching(StandIn):
        async def execute(self, request):
            seen.append(a.current_load)
            return await super().execute(request)

    engine2 = InMemoryDelegationEngine(Watching(), registry)
    await engine2.delegate(req())
    assert seen == [3] and a.current_load == 2

    class Zeroing(StandIn):
        async def execute(self, request):
            a.current_load = 0
            return await super().execute(request)

    await InMemoryDelegationEngine(Zeroing(), registry).delegate(req())
    assert a.current_load == 0


async def test_cancel_running_delegation(org, clock):
    engine, registry, runtime, events = org
    runtime.delay = 5.0
    running = asyncio.create_task(engine.delegate(req()))
    await clock.settle()
    assert (await registry.get("a")).current_load == 1 and "d1" in engine._tasks
    await engine.cancel("d1")
    result = await running
    assert (result.status, result.error) == (DelegationStatus.CANCELLED, "delegation cancelled")
    assert runtime.finished == ["hi"]  # the agent run saw the cancellation and ended
    a = await registry.get("a")
    assert a.current_load == 0 and a.usage_count == 0
    assert events.seen[-1] == ("failed", {"delegation_id": "d1", "status": DelegationStatus.CANCELLED})
    assert engine._results["d1"] is result and engine._tasks == {}


async def test_caller_cancellation_passes_through(org, clock):
    engine, registry, runtime, events = org
    runtime.delay = 5.0
    running = asyncio.create_task(engine.delegate(req()))
    await clock.settle()
    running.cancel()
    with pytest.raises(asyncio.CancelledError):
        await running
    assert engine._results["d1"].status is DelegationStatus.CANCELLED
    assert (await registry.get("a")).current_load == 0 and events.seen[-1][0] == "failed"


async def test_cancel_escalate_retry_after_finishing(org):
    engine, _, runtime, events = org
    result = await engine.delegate(req())
    await engine.cancel("d1")
    assert result.status is DelegationStatus.CANCELLED and result.error is None
    await engine.cancel("unknown")
    escalated = await engine.escalate("d1", "too hard")
    assert escalated is result and (result.status, result.error) == (DelegationStatus.ESCALATED, "too hard")
    fresh = await engine.escalate("new", "why")
    assert (fresh.status, fresh.error, fresh.output, fresh.delegation_id) == (DelegationStatus.ESCALATED, "why", {}, "new")
    assert events.seen[-1] == ("escalated", {"delegation_id": "new", "reason": "why"})
    again = await engine.retry("d1")
    assert again is not result and engine._results["d1"] is again and len(runtime.requests) == 2
    assert [e[0] for e in events.seen].count("started") == 2


async def test_result_id_is_stamped():
    class Other:
        name = "other"

        async def execute(self, request, executor):
            return DelegationResult(delegation_id="elsewhere", status=COMPLETED)

    engine = InMemoryDelegationEngine(StandIn(), strategies={"other": Other()})
    assert (await engine.delegate(req(strategy="other"))).delegation_id == "d1"


async def test_many_concurrent_delegations_keep_counts():
    registry = InMemoryAgentRegistry()
    for name in ("a", "b"):
        await registry.register(AgentDescriptor(agent_id=name))
    runtime = StandIn(delay=0.001)
    engine = InMemoryDelegationEngine(runtime, registry)
    requests = [DelegationRequest(delegation_id=f"d{i}", target_agent_id="a" if i % 3 else "b",
                                  task_input={"input": str(i)},
                                  metadata={"strategy": "parallel", "targets": ["a", "b"]} if i % 5 == 0 else {})
                for i in range(300)]
    results = await asyncio.gather(*(engine.delegate(r) for r in requests))
    assert all(r.status is COMPLETED for r in results)
    a, b = await registry.get("a"), await registry.get("b")
    assert a.current_load == b.current_load == 0
    assert a.usage_count + b.usage_count == len(runtime.requests) == 300 + 60


async def test_tenant_reaches_the_registry_only():
    registry = InMemoryAgentRegistry()
    for tenant in ("t1", "t2"):
        for name in ("u1", "u2"):
            await registry.register(AgentDescriptor(agent_id=name, agent_type="react" if tenant == "t1" else "chat"),
                                    tenant=tenant)
    runtime = StandIn()
    engine = InMemoryDelegationEngine(runtime, registry)
    await engine.delegate(req("u1", tenant="t1"))
    assert runtime.requests[0].name == "react" and runtime.requests[0].metadata is None
    assert (await registry.get("u1", tenant="t1")).usage_count == 1
    assert (await registry.get("u1", tenant="t2")).usage_count == 0
    assert (await engine.delegate(req("u1"))).error == "unknown target agent: u1"
    with pytest.raises(ValueError, match="reserved"):
        await engine.delegate(req("u1", tenant="__default__"))


async def test_through_the_real_agent_runtime():
    from quarlo.providers.base import LLMProvider

    class Provider(LLMProvider):
        @property
        def name(self):
            return "scripted"

        async def conversation(self, messages, **kw):
            return "the real answer"

        async def complete(self, prompt, **kw):
            return ""

        def stream(self, prompt, **kw):
            raise AssertionError("not used")

        async def embed(self, text):
            return [0.0]

    registry = InMemoryAgentRegistry()
    await registry.register(AgentDescriptor(agent_id="writer", agent_type="chat"))
    engine = InMemoryDelegationEngine(AgentRuntime(provider=Provider()), registry)
    result = await engine.delegate(req("writer", "write"))
    assert result.status is COMPLETED and result.output["output"] == "the real answer"
    assert (await registry.get("writer")).usage_count == 1


# ---- strategies, driven with a scripted executor --------------------------------------------------

class Executor:
    def __init__(self, statuses=None, delays=None, error=None):
        self.statuses, self.delays, self.error = statuses or {}, delays or {}, error
        self.calls = []

    async def __call__(self, request):
        self.calls.append(request)
        await asyncio.sleep(self.delays.get(request.target_agent_id, 0))
        if self.error and request.target_agent_id in self.error:
            raise self.error[request.target_agent_id]
        status = self.statuses.get(request.target_agent_id, COMPLETED)
        if callable(status):
            status = status(request)
        return DelegationResult(delegation_id=request.delegation_id, status=status,
                                output={"output": f"{request.target_agent_id}:{request.task_input.get('input')}"})


async def test_single_passes_the_request_itself():
    ex, request = Executor(), req()
    result = await SingleStrategy().execute(request, ex)
    assert ex.calls == [request] and ex.calls[0] is request and result.status is COMPLETED


async def test_sequential_chains_answers_and_stops_at_failure():
    ex = Executor(statuses={"b": FAILED})
    request = DelegationRequest(delegation_id="s", target_agent_id="x", task_input={"input": "go", "keep": 1},
                                metadata={"targets": ["a", "b", "c"]})
    result = await SequentialStrategy().execute(request, ex)
    assert [c.target_agent_id for c in ex.calls] == ["a", "b"]
    assert ex.calls[1].task_input == {"input": "a:go", "keep": 1} and request.task_input == {"input": "go", "keep": 1}
    assert result.status is FAILED and [s["target"] for s in result.metadata["steps"]] == ["a", "b"]
    ok = await SequentialStrategy().execute(req("solo"), Executor())
    assert ok.metadata["steps"] == [{"target": "solo", "output": {"output": "solo:hi"}}]


async def test_sequential_missing_output_passes_empty_text():
    class Quiet(Executor):
        async def __call__(self, request):
            self.calls.append(request)
            return DelegationResult(delegation_id="q", status=COMPLETED, output={})

    ex = Quiet()
    await SequentialStrategy().execute(req(targets=["a", "b"]), ex)
    assert ex.calls[1].task_input["input"] == ""


async def test_parallel_combines_in_target_order():
    ex = Executor(statuses={"b": FAILED}, delays={"a": 0.02, "b": 0.01, "c": 0.0})
    result = await ParallelStrategy().execute(req(targets=["a", "b", "c", "a"]), ex)
    assert len(ex.calls) == 4 and result.status is FAILED
    assert list(result.output["results"]) == ["a", "b", "c"]
    assert result.error == "failed targets: ['b']" and result.duration_ms == 0.0
    assert result.metadata == {"targets": ["a", "b", "c", "a"], "failed": ["b"]}
    solo = await ParallelStrategy().execute(req("only", targets=[]), Executor())
    assert (solo.status, solo.error, solo.output) == (COMPLETED, None, {"results": {"only": {"output": "only:hi"}}})
    assert solo.metadata == {"targets": ["only"], "failed": []}


async def test_parallel_first_error_leaves_at_once():
    boom = KeyError("b")
    ex = Executor(delays={"a": 0.05}, error={"b": boom})
    with pytest.raises(KeyError):
        await ParallelStrategy().execute(req(targets=["a", "b"]), ex)


@pytest.mark.parametrize("condition, task_input, target, error", [
    (None, {}, None, "conditional delegation: malformed 'condition' metadata"),
    (["x"], {}, None, "conditional delegation: malformed 'condition' metadata"),
    ({"then": "a"}, {}, None, "conditional delegation: malformed 'condition' metadata"),
    ({"field": "kind", "equals": "x", "then": "a", "else": "b"}, {"kind": "x"}, "a", None),
    ({"field": "kind", "equals": "x", "then": "a", "else": "b"}, {"kind": "y"}, "b", None),
    ({"field": "kind", "equals": "x", "then": "a", "else": "b"}, {}, "b", None),
    ({"field": "kind", "then": "a"}, {}, "a", None),
    ({"field": "kind", "then": "a"}, {"kind": 1}, None, "conditional delegation: no target for branch"),
    ({"field": "kind", "then": ""}, {}, None, "conditional delegation: no target for branch"),
])
async def test_conditional(condition, task_input, target, error):
    metadata = {} if condition is None else {"condition": condition}
    ex = Executor()
    request = DelegationRequest(delegation_id="c", target_agent_id="t", task_input=task_input, metadata=metadata)
    result = await ConditionalStrategy().execute(request, ex)
    assert result.error == error
    assert [c.target_agent_id for c in ex.calls] == ([target] if target else [])


async def test_retry_backoff_and_attempts(clock):
    clock.auto_advance()
    ex = Executor(statuses={"a": FAILED})
    result = await RetryStrategy().execute(req(backoff="0.25"), ex)
    assert [c.retry_count for c in ex.calls] == [0, 1, 2, 3] and result.metadata["attempts"] == 4
    calls = {"n": 0}

    def second(request):
        calls["n"] += 1
        return COMPLETED if calls["n"] == 2 else FAILED

    ok = await RetryStrategy().execute(req(), Executor(statuses={"a": second}))
    assert ok.status is COMPLETED and ok.metadata["attempts"] == 2 and calls["n"] == 2
    once = req()
    once.max_retries = 0
    assert (await RetryStrategy().execute(once, Executor(statuses={"a": FAILED}))).metadata["attempts"] == 1
    never = req()
    never.max_retries = -1
    ex_never = Executor()
    with pytest.raises(ValueError, match="max_retries"):
        await RetryStrategy().execute(never, ex_never)
    assert ex_never.calls == []
    with pytest.raises(ValueError):
        await RetryStrategy().execute(req(backoff="soon"), Executor())


async def test_retry_waits_between_attempts_only(clock):
    ex = Executor(statuses={"a": FAILED})
    running = asyncio.create_task(RetryStrategy().execute(req(backoff=0.5), ex))
    for expected_calls in (1, 2, 3):
        await clock.settle()
        assert len(ex.calls) == expected_calls and clock.sleeping() == [0.5]
        clock.advance(0.5)
    await clock.settle()
    assert running.done() and len(ex.calls) == 4 and clock.sleeping() == []


def test_strategy_names_and_protocol():
    classes = [SingleStrategy, SequentialStrategy, ParallelStrategy, ConditionalStrategy, RetryStrategy]
    assert [c().name for c in classes] == ["single", "sequential", "parallel", "conditional", "retry"]
    assert all(isinstance(c(), StrategyProtocol) for c in classes)
    assert not isinstance(object(), StrategyProtocol)
    ctx = DelegationContext()
    assert (ctx.delegation_id, ctx.depth, ctx.metadata) == ("", 0, {})


@pytest.mark.parametrize("max_retries", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
async def test_retry_with_the_largest_count_retries(max_retries):
    calls = {"n": 0}

    def third(request):
        calls["n"] += 1
        return COMPLETED if calls["n"] == 3 else FAILED

    request = req()
    request.max_retries = max_retries
    result = await RetryStrategy().execute(request, Executor(statuses={"a": third}))
    assert result.status is COMPLETED and result.metadata["attempts"] == 3


async def test_retry_refuses_a_nan_backoff_before_any_attempt():
    ex = Executor(statuses={"a": FAILED})
    with pytest.raises(ValueError, match=r'^retry delegation metadata "backoff" must be a number, not nan$'):
        await RetryStrategy().execute(req(backoff="nan"), ex)
    assert ex.calls == []


@pytest.mark.parametrize("field, value", [
    ("current_load", "2"), ("current_load", True), ("usage_count", 1.5), ("avg_latency_ms", "fast"),
    ("success_rate", None),
])
async def test_a_descriptor_number_of_another_kind_is_refused_naming_the_field(field, value):
    registry = InMemoryAgentRegistry()
    await registry.register(AgentDescriptor(agent_id="a", agent_type="react", **{field: value}))
    engine = InMemoryDelegationEngine(StandIn(), registry)
    with pytest.raises(TypeError, match=f"^AgentDescriptor {field} must be a"):
        await engine.delegate(req())


@pytest.mark.parametrize("entry, value, kind", [
    ("delegation_depth", "deep", ValueError), ("delegation_depth", None, TypeError),
    ("max_iterations", "4.5", ValueError), ("max_iterations", [], TypeError),
])
async def test_a_metadata_entry_that_converts_to_no_integer_is_refused_naming_it(org, entry, value, kind):
    engine, registry, runtime, events = org
    with pytest.raises(kind, match=f'^delegation metadata "{entry}" must be an int'):
        await engine.delegate(req(**{entry: value}))
    assert (await registry.get("a")).current_load == 0


@pytest.mark.parametrize("backoff, kind", [("soon", ValueError), (None, TypeError)])
async def test_a_backoff_that_converts_to_no_number_is_refused_naming_it(backoff, kind):
    with pytest.raises(kind, match='^retry delegation metadata "backoff" must be a number'):
        await RetryStrategy().execute(req(backoff=backoff), Executor())


@pytest.mark.parametrize("field", ["current_load", "usage_count"])
async def test_a_count_past_64_bits_stays_at_the_largest_count(field):
    # Read as the largest count there is, it never wraps round to a small or negative one when a
    # delegation adds to it.
    registry = InMemoryAgentRegistry()
    await registry.register(AgentDescriptor(agent_id="a", agent_type="react", **{field: 2**64}))
    await InMemoryDelegationEngine(StandIn(), registry).delegate(req())
    assert getattr(await registry.get("a"), field) >= 2**63 - 2
