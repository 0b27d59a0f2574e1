import asyncio

import pytest

import quarlo.observability.middleware as package
from quarlo.middleware.base import Middleware
from quarlo.observability import MetricType, ObservabilityCollector, SpanKind, SpanStatus
from quarlo.observability.context import get_current_context
from quarlo.observability.middleware.observability import ObservabilityMiddleware


class Sink:
    def __init__(self):
        self.batches = []

    def export(self, batch):
        self.batches.append(list(batch))

    def shutdown(self):
        pass


@pytest.fixture
def collected():
    collector = ObservabilityCollector(None)
    spans, points = Sink(), Sink()
    collector.add_trace_exporter(spans)
    collector.add_metrics_exporter(points)
    return collector, spans, points


class AgentRequest:
    request_id = "caller-chosen"


def test_shape():
    assert package.__all__ == []
    assert issubclass(ObservabilityMiddleware, Middleware)
    assert ObservabilityMiddleware()._collector is None


async def test_a_request_gets_a_span_a_point_and_its_own_context(collected):
    collector, spans, points = collected
    seen = []

    async def handler(request):
        seen.append(get_current_context())
        return "result"

    mw = ObservabilityMiddleware(collector)
    assert await mw.process(AgentRequest(), handler) == "result"
    assert get_current_context() is None
    ((span,),) = spans.batches
    ((point,),) = points.batches
    ctx = seen[0]
    assert (span.name, span.kind, span.status, span.parent_span_id) == ("http.request", SpanKind.INTERNAL,
                                                                        SpanStatus.UNSET, None)
    assert span.attributes == {"request_type": "AgentRequest"} and span.end is not None
    assert span.trace_id == ctx.trace_id and ctx.request_id != "caller-chosen" and span.span_id != ctx.span_id
    assert (point.name, point.type, point.labels) == ("request.duration_ms", MetricType.HISTOGRAM,
                                                      {"status": "ok", "request_type": "AgentRequest"})
    assert point.value >= 0.0 and point.timestamp.tzinfo is not None


async def test_an_error_marks_the_span_and_passes_through(collected):
    collector, spans, points = collected
    boom = ValueError("bad input")

    async def handler(request):
        raise boom

    with pytest.raises(ValueError) as info:
        await ObservabilityMiddleware(collector).process({"a": 1}, handler)
    assert info.value is boom
    ((span,),) = spans.batches
    assert span.status is SpanStatus.ERROR and span.status_message == "bad input"
    assert [e.name for e in span.events] == ["exception"]
    assert span.events[0].attributes == {"exception.type": "ValueError", "exception.message": "bad input"}
    assert points.batches[0][0].labels == {"status": "error", "request_type": "dict"}


async def test_cancellation_sends_no_span_but_an_ok_point(collected):
    collector, spans, points = collected
    started = asyncio.Event()

    async def handler(request):
        started.set()
        await asyncio.Event().wait()

    task = asyncio.create_task(ObservabilityMiddleware(collector).process(1, handler))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert spans.batches == []
    assert points.batches[0][0].labels == {"status": "ok", "request_type": "int"}


async def test_concurrent_and_nested_requests_keep_their_own_ids(collected):
    collector, spans, _ = collected
    outer_mw, inner_mw = ObservabilityMiddleware(collector), ObservabilityMiddleware(collector)
    seen = {}

    async def inner(request):
        seen.setdefault(request, []).append(get_current_context())
        await asyncio.sleep(0)
        seen[request].append(get_current_context())
        return request

    async def outer(request):
        before = get_current_context()
        await inner_mw.process(request, inner)
        assert get_current_context() is before
        return request

    assert await asyncio.gather(*(outer_mw.process(r, outer) for r in ("a", "b"))) == ["a", "b"]
    for ctxs in seen.values():
        assert ctxs[0] is ctxs[1]
    assert seen["a"][0].request_id != seen["b"][0].request_id
    assert len({s.trace_id for batch in spans.batches for s in batch}) == 4
    assert all(s.parent_span_id is None for batch in spans.batches for s in batch)


async def test_no_collector_and_a_collector_without_export_metrics():
    async def handler(request):
        return 5

    assert await ObservabilityMiddleware().process(None, handler) == 5

    class SpansOnly:
        def export_spans(self, spans):
            pass

    with pytest.raises(AttributeError):
        await ObservabilityMiddleware(SpansOnly()).process(None, handler)
    assert get_current_context() is None
