import pytest

from quarlo.core.types import Request
from quarlo.runtime import CancellationToken, RuntimeContext, Stage, StageResult, StageStatus, ValidationError
from quarlo.runtime.stages.validation import ValidationStage


class SubRequest(Request):
    pass


class Lookalike:
    id = "has-an-id"
    metadata = {}


def ctx(request=None, token=True):
    c = RuntimeContext(request_id="r", trace_id="t", cancellation_token=CancellationToken() if token else None)
    if request is not None:
        c._request = request
    return c


async def continuation(context):
    return StageResult(StageStatus.CONTINUE, data="next", metadata={"k": 1})


@pytest.mark.parametrize("context, field, reason", [
    (ctx(token=False), "request", "Request is required"),
    (ctx(Lookalike()), "request", "Invalid request type"),
    (ctx(Request("")), "request.id", "Request ID is required"),
    (ctx(Request(None)), "request.id", "Request ID is required"),
    (ctx(Request("x"), token=False), "cancellation_token", "Cancellation token is required"),
])
async def test_failures_short_circuit_with_the_first_failed_check(context, field, reason):
    called = []

    async def next_stage(c):
        called.append(c)

    result = await ValidationStage().execute(context, next_stage)
    assert result.status is StageStatus.SHORT_CIRCUIT and called == []
    assert isinstance(result.error, ValidationError) and result.error.details == {"field": field, "reason": reason}
    assert (result.data, result.metadata) == (None, {})


async def test_success_returns_the_continuation_result_unchanged():
    token = CancellationToken()
    token.cancel()
    c = ctx(SubRequest("x"))
    c.cancellation_token = token
    result = await ValidationStage().execute(c, continuation)
    assert (result.status, result.data, result.metadata) == (StageStatus.CONTINUE, "next", {"k": 1})


def test_contract():
    s = ValidationStage()
    assert (s.name, s.priority, s.required_permissions, s.can_run_in_parallel) == ("validation", 10, [], False)
    s.required_permissions.append("x")
    assert s.required_permissions == [] and isinstance(s, Stage)
    with pytest.raises(TypeError, match="expected a RuntimeContext"):
        import asyncio
        asyncio.run(s.execute({"not": "a context"}, continuation))
