import asyncio

from quarlo.core.types import Request
from quarlo.runtime import PipelineHook, RuntimePolicy, SequentialStrategy
from quarlo.runtime.factory import build_pipeline
from quarlo.runtime.stages.execution import ExecutionStage

NAMES = ["validation", "context_creation", "capability_resolution", "execution", "post_processing"]


def test_default_pipeline_shape():
    p = build_pipeline()
    assert [s.name for s in p.stages] == NAMES and [s.priority for s in p.stages] == [10, 20, 30, 40, 80]
    assert p.stages[3]._registry is None and p.policy == RuntimePolicy()
    other = build_pipeline()
    assert not set(map(id, p.stages)) & set(map(id, other.stages))


def test_registry_and_policy_pass_through(registry):
    policy = RuntimePolicy()
    by_position = build_pipeline(registry, policy)
    by_keyword = build_pipeline(registry=registry)
    assert by_position.stages[3]._registry is registry and by_keyword.stages[3]._registry is registry
    assert by_position.policy is policy and isinstance(by_position.stages[3], ExecutionStage)


async def test_request_travels_to_the_capability_and_back(registry):
    async def answer(context):
        context.tokens_input, context.tokens_output, context.total_cost = 3, 5, 0.25
        return f"answered {context._request.data}"

    registry.add("chat", answer, entry_name="answerer")
    p = build_pipeline(registry)
    r = await p.execute(Request("rq", "hello", {"capability_hints": {"type": "chat"}}))
    assert r.id == "rq" and r.data == "answered hello"
    md = r.metadata
    assert (md["capability_type"], md["tokens_input"], md["tokens_output"], md["total_cost"]) == ("chat", 3, 5, 0.25)
    assert md["request_id"] == "rq" and md["latency_ms"] > 0 and registry.entries["chat"].usage[0][0] is True
    assert "error" not in md


async def test_failures_come_back_as_error_responses(registry):
    p = build_pipeline(registry)
    missing = await p.execute(Request("a", None, {"capability_hints": {"type": "embed"}}))
    assert missing.data is None and missing.metadata["error"]["code"] == "CAPABILITY_NOT_FOUND"
    unregistered = await build_pipeline().execute(Request("b", None, {}))
    assert unregistered.metadata["error"]["type"] == "StageExecutionError"
    invalid = await p.execute("not a request")
    assert invalid.metadata["error"] == {"code": "VALIDATION_ERROR", "type": "ValidationError",
                                         "message": "Validation failed for 'request': Invalid request type"}
    bad_hints = await p.execute(Request("c", None, {"capability_hints": "chat"}))
    assert bad_hints.metadata["error"]["code"] == "STAGE_EXECUTION_ERROR"
    assert "capability_hints" in bad_hints.metadata["error"]["message"]
    assert "'chat'" in bad_hints.metadata["error"]["message"]


async def test_pipelines_are_independent():
    a, b = build_pipeline(), build_pipeline()
    a.add_pipeline_hook(PipelineHook())
    assert isinstance(a.stages[0], type(b.stages[0]))


async def test_many_concurrent_requests_stay_apart(registry):
    async def answer(context):
        await asyncio.sleep(0)
        return context._request.data

    registry.add("chat", answer)
    p = build_pipeline(registry)
    responses = await asyncio.gather(*(p.execute(Request(f"r{i}", i, {})) for i in range(100)))
    assert [(r.id, r.data) for r in responses] == [(f"r{i}", i) for i in range(100)]
