"""One capability request through the default five-stage request pipeline, against its Python peer.

quarlo: build_pipeline(registry).execute(Request(...)), the stages validation, context_creation,
capability_resolution, execution and post_processing, under the pipeline time-out.
Peer: the same five stages, the same per-stage checks (cancellation, budget, permissions, stage hooks,
timing) and the same response, written in plain Python as a careful engineer writes it: slotted
dataclass records, version-4 ids from kernel randomness read 4 KiB at a time (as quarlo makes its
ids) rather than a system call per uuid4(), an `async with asyncio.timeout(...)` guard.
Both call the same capability registry stand-in, whose capability answers at once.
Rounds alternate (the side that goes first changing every round); every round checks the last
response of each side: the same id, data and metadata keys in the same order, the same values but
for the trace id (a version-4 UUID on both sides) and the timings (non-negative numbers).
Goal: quarlo at most 0.5x the peer's time and at most 30 us per request.
Figures: best and median of the rounds, in microseconds per request; the ratio is of medians.
"""
import asyncio
import datetime
import os
import statistics
import sys
import time
import uuid
from dataclasses import dataclass, field
from enum import Enum
from typing import Any

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Uuid4s  # noqa: E402

from quarlo.core.types import Request  # noqa: E402
from quarlo.runtime.factory import build_pipeline  # noqa: E402

ROUNDS = 9
N = 20_000
IDS = Uuid4s()
SLOTS = {"slots": True}


# ---- the capability registry both sides call ----

class Entry:
    def __init__(self, name, implementation):
        self.name, self.implementation = name, implementation
        self.usage_count, self.success_rate, self.avg_latency_ms = 0, 0.0, 0.0

    def record_usage(self, success, latency_ms):
        n = self.usage_count
        self.usage_count = n + 1
        self.success_rate = (self.success_rate * n + (1.0 if success else 0.0)) / (n + 1)
        self.avg_latency_ms = latency_ms if self.avg_latency_ms == 0 else 0.9 * self.avg_latency_ms + 0.1 * latency_ms


class Resolved:
    __slots__ = ("implementation",)

    def __init__(self, entry):
        self.implementation = entry


class Registry:
    def __init__(self):
        async def answer(context):
            return "ok"
        self.entries = {"chat": Entry("echo", answer)}

    async def resolve(self, name, context=None, strategy=None):
        return Resolved(self.entries[name])


# ---- the peer: the same pipeline in plain Python ----

class Status(str, Enum):
    CONTINUE = "continue"
    SHORT_CIRCUIT = "short_circuit"
    ERROR = "error"
    RETRY = "retry"


@dataclass(**SLOTS)
class Result:
    status: Status
    data: Any = None
    error: Any = None
    metadata: dict = field(default_factory=dict)


@dataclass(**SLOTS)
class Budget:
    max_tokens: int
    max_cost: float
    max_time_ms: float
    max_retries: int
    tokens_used: int = 0
    cost_incurred: float = 0.0
    time_elapsed_ms: float = 0.0
    retries_used: int = 0

    def is_exceeded(self):
        return (self.tokens_used >= self.max_tokens or self.cost_incurred >= self.max_cost
                or self.time_elapsed_ms >= self.max_time_ms or self.retries_used >= self.max_retries)

    def record_time(self, ms):
        self.time_elapsed_ms += ms


class Token:
    __slots__ = ("_cancelled", "_callbacks")

    def __init__(self):
        self._cancelled = False
        self._callbacks = []

    @property
    def is_cancelled(self):
        return self._cancelled


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


@dataclass(**SLOTS)
class Context:
    request_id: str
    trace_id: str
    conversation_id: Any = None
    session_id: Any = None
    user_id: Any = None
    user_roles: list = field(default_factory=list)
    user_permissions: list = field(default_factory=list)
    user_metadata: dict = field(default_factory=dict)
    current_stage: Any = None
    stage_index: int = 0
    pipeline_id: Any = None
    started_at: datetime.datetime = field(default_factory=utc_now)
    capability_type: Any = None
    provider_name: Any = None
    model_name: Any = None
    agent_name: Any = None
    tokens_input: int = 0
    tokens_output: int = 0
    total_cost: float = 0.0
    latency_ms: float = 0.0
    extensions: dict = field(default_factory=dict)
    cancellation_token: Any = None
    budget: Any = None
    errors: list = field(default_factory=list)
    retry_count: int = 0
    _request: Any = None


@dataclass(**SLOTS)
class PyRequest:
    id: str
    data: Any = None
    metadata: dict = field(default_factory=dict)


@dataclass(**SLOTS)
class PyResponse:
    id: str
    data: Any = None
    metadata: dict = field(default_factory=dict)


async def next_stage(context):
    return Result(Status.CONTINUE)


class Validation:
    name, priority, required_permissions = "validation", 10, []

    async def execute(self, context, next_stage):
        request = context._request
        if request is None or not isinstance(request, PyRequest) or not request.id or context.cancellation_token is None:
            return Result(Status.SHORT_CIRCUIT, error=ValueError("invalid"))
        return await next_stage(context)


class ContextCreation:
    name, priority, required_permissions = "context_creation", 20, []

    async def execute(self, context, next_stage):
        if not context.request_id:
            context.request_id = IDS.text()
        if not context.trace_id:
            context.trace_id = IDS.text()
        if context.pipeline_id is None:
            context.pipeline_id = f"pipe-{context.request_id}"
        return await next_stage(context)


class CapabilityResolution:
    name, priority, required_permissions = "capability_resolution", 30, []

    async def execute(self, context, next_stage):
        hints = context.extensions.get("capability_hints")
        if not hints:
            request = context._request
            metadata = request.metadata if request is not None else None
            hints = (metadata or {}).get("capability_hints") or {}
        context.capability_type = hints.get("type") or "chat"
        for key, attr in (("provider", "provider_name"), ("model", "model_name"), ("agent", "agent_name")):
            if key in hints:
                setattr(context, attr, hints[key])
        return await next_stage(context)


class Execution:
    name, priority, required_permissions = "execution", 40, []

    def __init__(self, registry):
        self.registry = registry

    async def execute(self, context, next_stage):
        if context.budget is not None and context.budget.is_exceeded():
            return Result(Status.ERROR, error=RuntimeError("budget"))
        if context.cancellation_token is not None and context.cancellation_token.is_cancelled:
            return Result(Status.ERROR, error=RuntimeError("cancelled"))
        try:
            resolved = await self.registry.resolve(context.capability_type, context)
        except Exception as e:
            return Result(Status.ERROR, error=e)
        entry = resolved.implementation
        context.provider_name = entry.name
        start = time.monotonic()
        try:
            impl = entry.implementation
            execute = getattr(impl, "execute", None)
            output = await (execute(context) if callable(execute) else impl(context))
        except Exception as e:
            entry.record_usage(False, (time.monotonic() - start) * 1000)
            return Result(Status.ERROR, error=e)
        elapsed = (time.monotonic() - start) * 1000
        entry.record_usage(True, elapsed)
        context.latency_ms += elapsed
        if context.budget is not None:
            context.budget.record_time(elapsed)
        context.extensions["execution_result"] = output
        return Result(Status.CONTINUE, data=output, metadata={"execution_time_ms": elapsed,
                                                               "implementation": entry.name})


class PostProcessing:
    name, priority, required_permissions = "post_processing", 80, []

    async def execute(self, context, next_stage):
        result = await next_stage(context)
        if result.data is None:
            result.data = context.extensions.get("execution_result")
        if result.metadata is None:
            result.metadata = {}
        result.metadata["request_id"] = context.request_id
        result.metadata["trace_id"] = context.trace_id
        result.metadata["capability_type"] = context.capability_type
        return result


class PyPipeline:
    def __init__(self, registry):
        self.stages = [Validation(), ContextCreation(), CapabilityResolution(), Execution(registry), PostProcessing()]
        self.pipeline_hooks, self.stage_hooks, self.interceptors = [], {}, []
        self.timeout_ms = 120000.0

    async def execute(self, request, context=None):
        if context is None:
            context = Context(request_id=request.id or IDS.text(), trace_id=IDS.text())
        context._request = request
        context.budget = Budget(10000, 1.0, 120000.0, 3)
        if context.cancellation_token is None:
            context.cancellation_token = Token()
        for hook in self.pipeline_hooks:
            await hook.on_pipeline_start(context)
        start = time.monotonic()
        try:
            async with asyncio.timeout(self.timeout_ms / 1000):
                result = await self.run_stages(context)
        except TimeoutError:
            return PyResponse(context.request_id, None, {"trace_id": context.trace_id, "error": {
                "code": "PIPELINE_TIMEOUT", "message": "timed out", "type": "PipelineTimeoutError"}})
        except Exception as e:
            return PyResponse(context.request_id, None, {"trace_id": context.trace_id, "error": {
                "code": getattr(e, "code", "INTERNAL_ERROR"), "message": str(e), "type": type(e).__name__}})
        context.latency_ms = (time.monotonic() - start) * 1000
        if result.status == Status.ERROR:
            e = result.error
            return PyResponse(context.request_id, None, {"trace_id": context.trace_id, "error": {
                "code": getattr(e, "code", "INTERNAL_ERROR"), "message": str(e), "type": type(e).__name__}})
        metadata = {"trace_id": context.trace_id, "capability_type": context.capability_type,
                    "latency_ms": context.latency_ms, "tokens_input": context.tokens_input,
                    "tokens_output": context.tokens_output, "total_cost": context.total_cost}
        metadata.update(result.metadata or {})
        return PyResponse(context.request_id, result.data, metadata)

    async def run_stages(self, context):
        result = None
        for stage in self.stages:
            result = await self.single_stage(stage, context)
            if result.status in (Status.SHORT_CIRCUIT, Status.ERROR):
                return result
        return result

    async def single_stage(self, stage, context):
        token = context.cancellation_token
        if token is not None and token.is_cancelled:
            return Result(Status.ERROR, error=RuntimeError("cancelled"))
        if context.budget is not None and context.budget.is_exceeded():
            return Result(Status.ERROR, error=RuntimeError("budget"))
        required = stage.required_permissions
        if required and not all(p in context.user_permissions or "*" in context.user_permissions for p in required):
            return Result(Status.ERROR, error=RuntimeError("denied"))
        hooks = self.stage_hooks.get(stage.name, ())
        for hook in hooks:
            replacement = await hook.before(context)
            if replacement is not None:
                context = replacement
        context.current_stage = stage.name
        start = time.monotonic()
        try:
            result = await stage.execute(context, next_stage)
        except Exception as e:
            context.errors.append((stage.name, e))
            return Result(Status.ERROR, error=e)
        if result.metadata is None:
            result.metadata = {}
        result.metadata["stage_time_ms"] = (time.monotonic() - start) * 1000
        for hook in hooks:
            replacement = await hook.after(context, result)
            if replacement is not None:
                result = replacement
        return result


# ---- measurement ----

async def per_request_us(pipeline, request):
    """Microseconds per request through `pipeline` after one warm-up request, and the last response."""
    response = await pipeline.execute(request)
    assert response.data == "ok" and "error" not in response.metadata, response
    t0 = time.perf_counter_ns()
    for _ in range(N):
        response = await pipeline.execute(request)
    return (time.perf_counter_ns() - t0) / N / 1000, response


async def ours():
    return await per_request_us(build_pipeline(Registry()),
                                Request("req-1", {"q": "hi"}, {"capability_hints": {"type": "chat"}}))


async def peer():
    return await per_request_us(PyPipeline(Registry()),
                                PyRequest("req-1", {"q": "hi"}, {"capability_hints": {"type": "chat"}}))


TIMINGS = ("latency_ms", "stage_time_ms")


def same_response(a, b):
    """The two responses agree: id, data, metadata keys in order, values but for the trace id and timings."""
    if (a.id, a.data, list(a.metadata)) != (b.id, b.data, list(b.metadata)):
        return False
    for key, value in a.metadata.items():
        other = b.metadata[key]
        if key == "trace_id":
            if not all(uuid.UUID(v).version == 4 and str(uuid.UUID(v)) == v for v in (value, other)):
                return False
        elif key in TIMINGS:
            if not (isinstance(value, float) and isinstance(other, float) and value >= 0 and other >= 0):
                return False
        elif value != other:
            return False
    return True


def main():
    times = {"ours": [], "peer": []}
    for r in range(ROUNDS):
        order = [("ours", ours), ("peer", peer)]
        answers = {}
        for name, fn in (order if r % 2 == 0 else order[::-1]):
            us, answers[name] = asyncio.run(fn())
            times[name].append(us)
        assert same_response(answers["ours"], answers["peer"]), (answers["ours"], answers["peer"])
    (qb, qm), (pb, pm) = ((min(times[k]), statistics.median(times[k])) for k in ("ours", "peer"))
    print(f"one request through the five-stage pipeline, capability answering at once, {ROUNDS} rounds of {N}")
    print(f"  quarlo build_pipeline().execute:  best {qb:8.2f} us/request  median {qm:8.2f} us/request")
    print(f"  peer (same stages, plain Python): best {pb:8.2f} us/request  median {pm:8.2f} us/request")
    print("  outputs matched: the same response (id, data, metadata) in every round")
    print(f"  ratio quarlo/peer: {qm / pm:.2f} (medians; goal <= 0.5; goal <= 30 us per request: {qm:.1f})")


if __name__ == "__main__":
    main()
