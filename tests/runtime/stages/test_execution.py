import pytest

from quarlo.runtime import (
    BudgetExceededError, CancellationError, CancellationToken, ExecutionBudget, RuntimeContext, StageExecutionError,
    StageResult, StageStatus,
)
from quarlo.runtime.stages.execution import ExecutionStage

NEVER = object()


async def never_called(context):
    raise AssertionError("next_stage must not be called")


def ctx(capability="chat", budget=None, token=None):
    return RuntimeContext(request_id="r", trace_id="t", capability_type=capability, provider_name="hinted",
                          budget=budget, cancellation_token=token)


def exceeded_budget():
    return ExecutionBudget(0, 1.0, 1.0, 1)


def cancelled_token():
    t = CancellationToken()
    t.cancel()
    return t


@pytest.mark.parametrize("context, error_type, message", [
    (ctx(budget=exceeded_budget(), token=cancelled_token()), BudgetExceededError, "Budget exceeded: pre-execution"),
    (ctx(token=cancelled_token()), CancellationError, "Request 'r' was cancelled"),
    (ctx(), StageExecutionError, "Stage 'execution' failed: No CapabilityRegistry configured for ExecutionStage"),
])
async def test_checks_in_order_before_any_registry_call(context, error_type, message):
    result = await ExecutionStage().execute(context, never_called)
    assert result.status is StageStatus.ERROR and type(result.error) is error_type and str(result.error) == message
    assert (result.data, result.metadata) == (None, {})


async def test_success_records_one_elapsed_value_everywhere(registry):
    async def answer(context):
        return {"echo": context.request_id}

    entry = registry.add("chat", answer, entry_name="echo-impl")
    budget = ExecutionBudget(10, 1.0, 1e-12, 3)
    c = ctx(budget=budget)
    c.latency_ms = 1.0
    result = await ExecutionStage(registry).execute(c, never_called)
    assert result.status is StageStatus.CONTINUE and result.data == {"echo": "r"} and result.error is None
    elapsed = result.metadata["execution_time_ms"]
    assert list(result.metadata.items()) == [("execution_time_ms", elapsed), ("implementation", "echo-impl")]
    assert entry.usage == [(True, elapsed)] and c.latency_ms == 1.0 + elapsed
    assert budget.time_elapsed_ms == elapsed and budget.is_exceeded()
    assert c.provider_name == "echo-impl" and c.extensions["execution_result"] == {"echo": "r"}
    assert registry.calls == [("chat", c)]


async def test_registry_errors_come_back_unchanged(registry):
    c = ctx(capability=None)
    result = await ExecutionStage(registry=registry).execute(c, never_called)
    assert result.status is StageStatus.ERROR and result.error.code == "CAPABILITY_NOT_FOUND"
    assert c.provider_name == "hinted" and registry.calls[0][0] is None


class WithExecute:
    def __init__(self):
        self.calls = []

    async def execute(self, context):
        self.calls.append("execute")
        return "via execute"

    async def __call__(self, context):
        self.calls.append("call")
        return "via call"


class CallableWithPlainAttribute:
    execute = "not callable"

    async def __call__(self, context):
        return "called directly"


async def test_invocation_forms(registry):
    both = WithExecute()
    registry.add("a", both)
    registry.add("b", CallableWithPlainAttribute())
    assert (await ExecutionStage(registry).execute(ctx("a"), never_called)).data == "via execute"
    assert both.calls == ["execute"]
    assert (await ExecutionStage(registry).execute(ctx("b"), never_called)).data == "called directly"


async def test_refused_and_failing_implementations(registry):
    refused = registry.add("neither", 42)
    c = ctx("neither")
    result = await ExecutionStage(registry).execute(c, never_called)
    assert isinstance(result.error, TypeError) and str(result.error) == (
        "Capability implementation 42 is neither an async callable nor an object with an async execute() method")
    assert [s for s, _ in refused.usage] == [False] and c.provider_name == "impl"

    boom = ValueError("implementation failed")

    async def failing(context):
        raise boom

    failing_entry = registry.add("fails", failing)
    budget = ExecutionBudget(10, 1.0, 1000.0, 3)
    c = ctx("fails", budget=budget)
    result = await ExecutionStage(registry).execute(c, never_called)
    assert result.error is boom and c.latency_ms == 0.0 and budget.time_elapsed_ms == 0.0
    assert "execution_result" not in c.extensions and [s for s, _ in failing_entry.usage] == [False]

    registry.add("sync", lambda context: "plain value")
    result = await ExecutionStage(registry).execute(ctx("sync"), never_called)
    assert isinstance(result.error, TypeError) and "await" in str(result.error)


async def test_none_output_and_contract(registry):
    async def nothing(context):
        return None

    registry.add("chat", nothing)
    c = ctx()
    result = await ExecutionStage(registry).execute(c, never_called)
    assert result.status is StageStatus.CONTINUE and result.data is None and c.extensions["execution_result"] is None
    s = ExecutionStage(registry)
    assert (s.name, s.priority, s._registry) == ("execution", 40, registry)
    assert await s._invoke(nothing, c) is None
