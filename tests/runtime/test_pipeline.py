import asyncio
import inspect

import pytest
from traced import SMALL, bytes_kept

from quarlo.core.types import Request, Response
from quarlo.runtime import (
    CancellationToken, ExecutionBudget, ExecutionStrategy, Interceptor, PipelineExecutor, PipelineHook,
    RuntimeContext, RuntimePolicy, SequentialStrategy, Stage, StageHook, StageResult, StageStatus, TimeoutPolicy,
)
from quarlo.runtime.policy import BudgetPolicy

CONTINUE, SHORT, ERROR, RETRY = StageStatus.CONTINUE, StageStatus.SHORT_CIRCUIT, StageStatus.ERROR, StageStatus.RETRY


class Step(Stage):
    """A stage that records its runs and answers with a fixed result, raises, or sleeps."""

    def __init__(self, name, status=CONTINUE, data=None, error=None, raises=None, permissions=(), priority=100,
                 recover=None, sleep=None, log=None):
        self._name, self.status, self.data, self.error, self.raises = name, status, data, error, raises
        self.permissions, self._priority, self.recover, self.sleep = list(permissions), priority, recover, sleep
        self.log = log if log is not None else []
        self.contexts = []

    @property
    def name(self):
        return self._name

    @property
    def priority(self):
        return self._priority

    @property
    def required_permissions(self):
        return list(self.permissions)

    async def execute(self, context, next_stage):
        self.log.append(self._name)
        self.contexts.append(context)
        if self.sleep:
            await asyncio.sleep(self.sleep)
        if self.raises:
            raise self.raises
        return StageResult(self.status, data=self.data, error=self.error)

    async def on_error(self, context, error):
        return self.recover


class RecordingHook(PipelineHook):
    def __init__(self, log):
        self.log = log

    async def on_pipeline_start(self, context):
        self.log.append(("start", context.request_id))

    async def on_pipeline_end(self, context, result):
        self.log.append(("end", result.status))

    async def on_pipeline_error(self, context, error):
        self.log.append(("error", type(error).__name__))


class Around(Interceptor):
    def __init__(self, label, log, priority=50, short=None, swap=None):
        self.label, self.log, self._priority, self.short, self.swap = label, log, priority, short, swap

    @property
    def name(self):
        return self.label

    @property
    def priority(self):
        return self._priority

    async def intercept(self, context, handler):
        self.log.append(f"enter {self.label}")
        if self.short is not None:
            return self.short
        result = await handler(self.swap or context)
        self.log.append(f"leave {self.label}")
        return result


class Hook(StageHook):
    def __init__(self, target, log, before=None, after=None, label="h"):
        self._target, self.log, self._before, self._after, self.label = target, log, before, after, label

    @property
    def target_stage(self):
        return self._target

    async def before(self, context):
        self.log.append(f"before {self.label}")
        return self._before

    async def after(self, context, result):
        self.log.append(f"after {self.label} {sorted(result.metadata)}")
        return self._after


def request(rid="req-1"):
    return Request(rid, {"q": 1}, {})


# ---- assembly ----

def test_new_executor_defaults():
    p = PipelineExecutor()
    assert p.stages == [] and isinstance(p.policy, RuntimePolicy) and p.policy == RuntimePolicy()
    assert p.policy is p.policy
    assert inspect.iscoroutinefunction(PipelineExecutor.execute)


def test_stage_order_insertion_and_removal():
    v, e, pp = Step("validation", priority=10), Step("execution", priority=40), Step("post_processing", priority=80)
    p = PipelineExecutor(stages=[pp, v, e])
    assert [s.name for s in p.stages] == ["post_processing", "validation", "execution"]
    p = PipelineExecutor(stages=[v, e, pp])
    p.add_stage(Step("X", priority=1), "after:validation")
    p.add_stage(Step("Y"), "before:validation")
    p.add_stage(Step("Z", priority=-5))
    assert [s.name for s in p.stages] == ["Y", "validation", "X", "execution", "post_processing", "Z"]
    listed = p.stages
    listed.clear()
    assert len(p.stages) == 6
    p.add_stage(e)
    p.remove_stage(e)
    assert "execution" not in [s.name for s in p.stages]
    twin = Step("validation")
    p.add_stage(twin, "after:validation")
    p.remove_stage(Step("validation"))
    p.remove_stage(twin)
    assert [s.name for s in p.stages].count("validation") == 1


def test_first_of_two_same_named_stages_is_the_target():
    b1, b2 = Step("b"), Step("b")
    p = PipelineExecutor(stages=[b1, b2])
    new = Step("n")
    p.add_stage(new, "after:b")
    assert p.stages == [b1, new, b2]


@pytest.mark.parametrize("position", ["after:missing", "After:validation", "after:validation:x", "inside:validation",
                                      "after", "", "after:"])
def test_unknown_or_malformed_positions_are_refused(position):
    p = PipelineExecutor(stages=[Step("validation")])
    with pytest.raises(ValueError) as info:
        p.add_stage(Step("x"), position)
    assert repr(position) in str(info.value) and "'validation'" in str(info.value)
    assert len(p.stages) == 1


@pytest.mark.parametrize("call", [
    lambda p: p.add_stage(object()),
    lambda p: p.add_interceptor(lambda c, h: None),
    lambda p: p.add_pipeline_hook("hook"),
    lambda p: p.add_stage_hook(object()),
    lambda p: p.set_strategy(SequentialStrategy),
    lambda p: PipelineExecutor(stages=[object()]),
])
def test_wrong_kinds_are_refused_naming_the_value(call):
    with pytest.raises(TypeError, match="needs a"):
        call(PipelineExecutor())


async def test_interceptor_sorting_is_stable():
    log = []
    p = PipelineExecutor(stages=[Step("s", log=log)])
    for label, prio in [("A", 50), ("B", 10), ("C", 50), ("D", 30)]:
        p.add_interceptor(Around(label, log, prio))
    await p.execute(request())
    assert log == ["enter B", "enter D", "enter A", "enter C", "s", "leave C", "leave A", "leave D", "leave B"]



def test_adding_an_interceptor_keeps_nothing_once_its_executor_is_gone():
    def add():
        p = PipelineExecutor()
        p.add_interceptor(Around("A", [], 50))
        p.add_interceptor(Around("B", [], 10))

    assert bytes_kept(add, times=2000) < SMALL


# ---- run ----

async def test_success_response_format_and_ids():
    p = PipelineExecutor(stages=[Step("a"), Step("b", data="out")])
    r = await p.execute(request("given"))
    assert isinstance(r, Response) and r.id == "given" and r.data == "out"
    assert list(r.metadata)[:6] == ["trace_id", "capability_type", "latency_ms", "tokens_input", "tokens_output",
                                    "total_cost"]
    assert r.metadata["capability_type"] is None and r.metadata["latency_ms"] > 0 and "stage_time_ms" in r.metadata
    generated = await p.execute(Request("", None, {}))
    assert len(generated.id) == 36 and generated.metadata["trace_id"] != r.metadata["trace_id"]


async def test_given_context_keeps_ids_token_and_errors_but_gets_a_fresh_budget():
    token = CancellationToken()
    ctx = RuntimeContext(request_id="mine", trace_id="tr", budget=ExecutionBudget(1, 1.0, 1.0, 1, tokens_used=5))
    ctx.cancellation_token = token
    ctx.record_error("old", ValueError("x"))
    policy = RuntimePolicy(budget=BudgetPolicy(max_tokens_per_request=77))
    stage = Step("s")
    r = await PipelineExecutor(stages=[stage], policy=policy).execute(request("other"), ctx)
    assert r.id == "mine" and r.metadata["trace_id"] == "tr"
    assert ctx.cancellation_token is token and len(ctx.errors) == 1 and ctx._request.id == "other"
    assert ctx.budget.max_tokens == 77 and ctx.budget.tokens_used == 0 and stage.contexts == [ctx]


async def test_error_result_without_error_and_short_circuit():
    log = []
    p = PipelineExecutor(stages=[Step("a", status=ERROR), Step("b", log=log)])
    p.add_pipeline_hook(RecordingHook(log))
    r = await p.execute(request())
    assert r.data is None and r.metadata["error"] == {"code": "INTERNAL_ERROR", "message": "pipeline stage failed",
                                                      "type": "RuntimeError"}
    assert list(r.metadata) == ["trace_id", "error"] and log == [("start", "req-1"), ("error", "RuntimeError")]
    log.clear()
    p = PipelineExecutor(stages=[Step("a", status=SHORT, data="early"), Step("b", log=log)])
    p.add_pipeline_hook(RecordingHook(log))
    r = await p.execute(request())
    assert r.data == "early" and "error" not in r.metadata and log == [("start", "req-1"), ("end", SHORT)]


async def test_short_circuit_that_carries_an_error_is_an_error_response():
    from quarlo.runtime.errors import ValidationError
    log = []
    p = PipelineExecutor(stages=[Step("a", status=SHORT, error=ValidationError("f", "bad"))])
    p.add_pipeline_hook(RecordingHook(log))
    r = await p.execute(request())
    assert r.metadata["error"]["code"] == "VALIDATION_ERROR" and r.data is None
    assert log[-1] == ("error", "ValidationError")


async def test_retry_result_goes_on_and_last_retry_is_success():
    log = []
    r = await PipelineExecutor(stages=[Step("a", status=RETRY, log=log), Step("b", status=RETRY, data=2, log=log)]) \
        .execute(request())
    assert log == ["a", "b"] and r.data == 2 and "error" not in r.metadata


async def test_cancelled_token_stops_before_the_next_stage():
    log = []
    token = CancellationToken()

    class Cancelling(Step):
        async def execute(self, context, next_stage):
            token.cancel()
            return await super().execute(context, next_stage)

    ctx = RuntimeContext(request_id="r", trace_id="t", cancellation_token=token)
    hook_log = []
    p = PipelineExecutor(stages=[Cancelling("a", log=log), Step("b", log=log)])
    p.add_stage_hook(Hook("b", hook_log))
    r = await p.execute(request(), ctx)
    assert log == ["a"] and hook_log == []
    assert r.metadata["error"] == {"code": "REQUEST_CANCELLED", "message": "Request 'r' was cancelled",
                                   "type": "CancellationError"}


async def test_budget_is_checked_before_each_stage():
    class Spend(Step):
        async def execute(self, context, next_stage):
            context.budget.consume(tokens=10)
            return await super().execute(context, next_stage)

    log = []
    policy = RuntimePolicy(budget=BudgetPolicy(max_tokens_per_request=10))
    r = await PipelineExecutor(stages=[Spend("a", log=log), Step("b", log=log)], policy=policy).execute(request())
    err = r.metadata["error"]
    assert log == ["a"] and err["code"] == "BUDGET_EXCEEDED" and err["message"] == "Budget exceeded: budget_exceeded"


async def test_permissions():
    ok = Step("open")
    guarded = Step("guarded", permissions=["llm:call"])
    hook_log = []
    p = PipelineExecutor(stages=[ok, guarded])
    p.add_stage_hook(Hook("guarded", hook_log))
    ctx = RuntimeContext(request_id="r", trace_id="t", user_permissions=["read"])
    r = await p.execute(request(), ctx)
    assert r.metadata["error"] == {
        "code": "PERMISSION_DENIED", "type": "PermissionDeniedError",
        "message": "Permission denied for stage 'guarded'. Required: ['llm:call'], Actual: ['read']"}
    assert ok.contexts == [ctx] and guarded.contexts == [] and hook_log == []
    ctx2 = RuntimeContext(request_id="r", trace_id="t", user_permissions=["*"])
    assert "error" not in (await p.execute(request(), ctx2)).metadata


async def test_stage_failure_is_recorded_and_recovery_replaces_it():
    hook_log = []
    failing = Step("boom", raises=KeyError("missing"))
    p = PipelineExecutor(stages=[failing, Step("after")])
    p.add_stage_hook(Hook("boom", hook_log))
    ctx = RuntimeContext(request_id="r", trace_id="t")
    r = await p.execute(request(), ctx)
    err = r.metadata["error"]
    assert err["code"] == "STAGE_EXECUTION_ERROR" and err["type"] == "StageExecutionError"
    assert err["message"] == "Stage 'boom' failed: 'missing'"
    assert [(e.stage, e.error_type, e.error_code) for e in ctx.errors] == [("boom", "KeyError", "UNKNOWN")]
    assert hook_log == ["before h"]
    hook_log.clear()
    recovering = Step("boom", raises=KeyError("missing"), recover=StageResult(CONTINUE, data="recovered"))
    p = PipelineExecutor(stages=[recovering])
    p.add_stage_hook(Hook("boom", hook_log))
    ctx = RuntimeContext(request_id="r", trace_id="t")
    r = await p.execute(request(), ctx)
    assert r.data == "recovered" and "stage_time_ms" in r.metadata and ctx.errors == []
    assert hook_log == ["before h", "after h ['stage_time_ms']"]


async def test_stage_hooks_replace_context_for_one_stage_and_results():
    log = []
    first, second = Step("validation", log=log), Step("next", log=log)
    other = RuntimeContext(request_id="other", trace_id="t2")
    p = PipelineExecutor(stages=[first, second])
    p.add_stage_hook(Hook("validation", log, before=other, label="1"))
    p.add_stage_hook(Hook("validation", log, label="2"))
    p.add_stage_hook(Hook("Validation", log, label="case"))
    p.add_stage_hook(Hook("nowhere", log, label="none"))
    ctx = RuntimeContext(request_id="mine", trace_id="t")
    r = await p.execute(request(), ctx)
    assert first.contexts == [other] and second.contexts == [ctx] and r.id == "mine"
    assert other.current_stage == "validation" and ctx.current_stage == "next"
    assert log == ["before 1", "before 2", "validation", "after 1 ['stage_time_ms']", "after 2 ['stage_time_ms']",
                   "next"]
    log.clear()
    p = PipelineExecutor(stages=[Step("a", log=log), Step("b", log=log)])
    p.add_stage_hook(Hook("a", [], after=StageResult(SHORT, data="cut")))
    r = await p.execute(request())
    assert log == ["a"] and r.data == "cut" and "stage_time_ms" not in r.metadata


async def test_interceptors_short_circuit_and_swap_context():
    log = []
    stage = Step("s", log=log)
    p = PipelineExecutor(stages=[stage])
    p.add_interceptor(Around("own", log, short=StageResult(CONTINUE, data="from interceptor")))
    r = await p.execute(request())
    assert r.data == "from interceptor" and log == ["enter own"]
    swapped = RuntimeContext(request_id="swapped", trace_id="t")
    p = PipelineExecutor(stages=[stage])
    p.add_interceptor(Around("swap", [], swap=swapped))
    r = await p.execute(request("orig"))
    assert stage.contexts[-1] is swapped and r.id == "orig"


async def test_errors_inside_the_run_become_error_responses():
    class Broken(Interceptor):
        name = "broken"

        async def intercept(self, context, handler):
            raise LookupError("interceptor broke")

    log = []
    p = PipelineExecutor(stages=[Step("s")])
    p.add_interceptor(Broken())
    p.add_pipeline_hook(RecordingHook(log))
    r = await p.execute(request())
    assert r.metadata["error"] == {"code": "INTERNAL_ERROR", "message": "interceptor broke", "type": "LookupError"}
    assert log[-1] == ("error", "LookupError")


async def test_pipeline_timeout():
    log = []
    p = PipelineExecutor(stages=[Step("slow", sleep=10)], policy=RuntimePolicy(timeout=TimeoutPolicy(
        pipeline_timeout_ms=20.0)))
    p.add_pipeline_hook(RecordingHook(log))
    ctx = RuntimeContext(request_id="r", trace_id="t")
    r = await p.execute(request(), ctx)
    assert r.data is None and r.metadata["error"] == {
        "code": "PIPELINE_TIMEOUT", "message": "Pipeline timed out after 20.0ms", "type": "PipelineTimeoutError"}
    assert log[-1] == ("error", "PipelineTimeoutError") and ctx.latency_ms == 0.0
    assert not ctx.cancellation_token.is_cancelled


async def test_outside_cancellation_passes_through():
    log = []
    p = PipelineExecutor(stages=[Step("slow", sleep=10)])
    p.add_pipeline_hook(RecordingHook(log))
    task = asyncio.ensure_future(p.execute(request()))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert log == [("start", "req-1")]


async def test_start_hook_error_leaves_execute():
    class Failing(PipelineHook):
        async def on_pipeline_start(self, context):
            raise ValueError("hook failed")

    log = []
    stage = Step("s")
    p = PipelineExecutor(stages=[stage])
    p.add_pipeline_hook(Failing())
    p.add_pipeline_hook(RecordingHook(log))
    with pytest.raises(ValueError, match="hook failed"):
        await p.execute(request())
    assert log == [] and stage.contexts == []


async def test_plain_hook_changes_nothing_and_empty_pipeline_answers():
    p = PipelineExecutor(stages=[Step("s", data=1)])
    p.add_pipeline_hook(PipelineHook())
    assert (await p.execute(request())).data == 1
    r = await PipelineExecutor().execute(request())
    assert r.data is None and "error" not in r.metadata


async def test_custom_strategy_receives_keywords_and_result_metadata_overrides():
    class Reverse(ExecutionStrategy):
        async def execute(self, stages, context, stage_executor):
            result = None
            for stage in reversed(stages):
                result = await stage_executor(stage, context)
            result.metadata["trace_id"] = "overridden"
            return result

    log = []
    p = PipelineExecutor(stages=[Step("a", log=log), Step("b", log=log)], strategy=Reverse())
    r = await p.execute(request())
    assert log == ["b", "a"] and r.metadata["trace_id"] == "overridden"
    assert list(r.metadata)[0] == "trace_id"


async def test_concurrent_runs_keep_their_own_contexts():
    class Echo(Stage):
        name = "echo"

        async def execute(self, context, next_stage):
            await asyncio.sleep(0)
            context.extensions["seen"] = context.request_id
            await asyncio.sleep(0)
            return StageResult(CONTINUE, data=context.extensions["seen"])

    p = PipelineExecutor(stages=[Echo()])
    responses = await asyncio.gather(*(p.execute(request(f"r{i}")) for i in range(50)))
    assert [r.data for r in responses] == [f"r{i}" for i in range(50)]


def policy_ms(ms):
    return RuntimePolicy(timeout=TimeoutPolicy(pipeline_timeout_ms=ms))


async def test_concurrent_runs_with_different_time_limits():
    slow = [Step("slow", sleep=0.05)]
    fast = [Step("fast", data="done")]
    runs = [
        PipelineExecutor(stages=slow, policy=policy_ms(200.0)).execute(request("a")),
        PipelineExecutor(stages=slow, policy=policy_ms(10.0)).execute(request("b")),
        PipelineExecutor(stages=fast, policy=policy_ms(5.0)).execute(request("c")),
        PipelineExecutor(stages=slow, policy=policy_ms(1000.0)).execute(request("d")),
        PipelineExecutor(stages=[Step("stuck", sleep=10)], policy=policy_ms(30.0)).execute(request("e")),
    ]
    responses = await asyncio.gather(*runs)
    codes = [r.metadata.get("error", {}).get("code") for r in responses]
    assert codes == [None, "PIPELINE_TIMEOUT", None, None, "PIPELINE_TIMEOUT"]
    assert responses[2].data == "done"


async def test_unfinished_run_dropped_mid_way_leaves_later_runs_working():
    p = PipelineExecutor(stages=[Step("stuck", sleep=10)], policy=policy_ms(20.0))
    coro = p.execute(request("dropped"))
    coro.send(None)
    coro.close()
    del coro
    r = await p.execute(request("next"))
    assert r.metadata["error"]["code"] == "PIPELINE_TIMEOUT"


def test_time_limits_work_across_event_loops():
    p = PipelineExecutor(stages=[Step("stuck", sleep=10)], policy=policy_ms(10.0))
    for _ in range(3):
        r = asyncio.run(p.execute(request()))
        assert r.metadata["error"]["code"] == "PIPELINE_TIMEOUT"


async def test_no_time_limit_when_the_policy_gives_none():
    policy = RuntimePolicy()
    policy.timeout = type("Unlimited", (), {"pipeline_timeout_ms": None})()
    r = await PipelineExecutor(stages=[Step("s", data=1)], policy=policy).execute(request())
    assert r.data == 1


async def test_a_nan_limit_set_after_the_policy_was_made_is_refused_and_holds_back_no_other_run():
    # The records check NaN when made; a field changed later is read, and refused, at each run.
    nan_policy = policy_ms(1000.0)
    nan_policy.timeout.pipeline_timeout_ms = float("nan")
    stuck = asyncio.ensure_future(
        PipelineExecutor(stages=[Step("stuck", sleep=10)], policy=policy_ms(20.0)).execute(request("other")))
    with pytest.raises(ValueError, match=r"^TimeoutPolicy pipeline_timeout_ms must be a number, not nan$"):
        await PipelineExecutor(stages=[Step("s", data=1)], policy=nan_policy).execute(request("nan"))
    assert (await asyncio.wait_for(stuck, 5)).metadata["error"]["code"] == "PIPELINE_TIMEOUT"


async def test_an_infinite_limit_is_no_limit():
    r = await PipelineExecutor(stages=[Step("s", sleep=0.01, data=1)], policy=policy_ms(float("inf"))).execute(request())
    assert r.data == 1


async def test_cancelling_the_token_stops_the_awaited_work_at_once():
    token = CancellationToken()
    events, started = [], asyncio.Event()

    class Slow(Stage):
        name = "slow"

        async def execute(self, context, next_stage):
            events.append("started")
            started.set()
            try:
                await asyncio.Event().wait()  # only the cancellation ends it
            finally:
                events.append("stopped")
            return StageResult(CONTINUE, data="late")

    log = []
    p = PipelineExecutor(stages=[Slow(), Step("after", log=log)])
    p.add_pipeline_hook(RecordingHook(log))
    ctx = RuntimeContext(request_id="r", trace_id="t", cancellation_token=token)
    run = asyncio.ensure_future(p.execute(request(), ctx))
    await started.wait()
    token.cancel()
    r = await asyncio.wait_for(run, 60)
    assert events == ["started", "stopped"] and r.metadata["error"]["code"] == "REQUEST_CANCELLED"
    assert log == [("start", "r"), ("error", "CancellationError")]
    assert run.done() and not run.cancelled()


async def test_token_cancelled_by_the_run_itself_or_after_it_leaves_the_caller_alone():
    token = CancellationToken()

    class Cancelling(Step):
        async def execute(self, context, next_stage):
            token.cancel()
            return StageResult(CONTINUE)

    ctx = RuntimeContext(request_id="r", trace_id="t", cancellation_token=token)
    r = await PipelineExecutor(stages=[Cancelling("c"), Step("next")]).execute(request(), ctx)
    assert r.metadata["error"]["code"] == "REQUEST_CANCELLED"
    await asyncio.sleep(0.001)  # no cancellation left pending on this task
    later = CancellationToken()
    ctx2 = RuntimeContext(request_id="r2", trace_id="t", cancellation_token=later)
    assert (await PipelineExecutor(stages=[Step("s", data=1)]).execute(request(), ctx2)).data == 1
    later.cancel()
    await asyncio.sleep(0.001)
    assert later._callbacks == []
