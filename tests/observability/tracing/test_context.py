"""Trace context: parent-child spans, errors and export."""
import pytest

import quarlo.observability.tracing as tracing
from quarlo.observability.tracing.context import TraceContext
from quarlo.observability.tracing.span import SpanKind, SpanStatus


class Collector:
    def __init__(self):
        self.batches = []

    def export_spans(self, spans):
        self.batches.append(spans)


@pytest.fixture
def traced():
    col = Collector()
    return TraceContext("trace-1", "req-1", "conv", "sess", col), col


def test_parents_follow_the_stack(traced):
    ctx, col = traced
    outer = ctx.start_span("outer", http="get")
    inner = ctx.start_span("inner", kind=SpanKind.CLIENT)
    assert outer.parent_span_id is None and inner.parent_span_id == outer.span_id
    assert (outer.kind, inner.kind, outer.attributes, inner.attributes) == (SpanKind.INTERNAL, SpanKind.CLIENT, {"http": "get"}, {})
    ctx.end_span(inner)
    assert ctx.start_span("next").parent_span_id == outer.span_id
    assert {s.trace_id for s in (outer, inner)} == {"trace-1"}
    assert len(outer.span_id) == 36 and outer.status is SpanStatus.UNSET and outer.end is None


def test_end_span_stamps_and_exports(traced):
    ctx, col = traced
    span = ctx.start_span("op")
    ctx.end_span(span)
    assert col.batches == [[span]] and col.batches[0][0] is span
    assert span.end >= span.start and span.duration >= 0 and span.status is SpanStatus.UNSET
    assert ctx._span_stack == []
    first_end = span.end
    ctx.end_span(span)
    assert len(col.batches) == 2 and span.end >= first_end


def test_ending_outer_first_keeps_inner_open(traced):
    ctx, _ = traced
    outer = ctx.start_span("outer")
    inner = ctx.start_span("inner")
    ctx.end_span(outer)
    assert ctx._span_stack == [inner]
    assert ctx.start_span("next").parent_span_id == inner.span_id


def test_record_error(traced):
    ctx, col = traced
    span = ctx.start_span("op")
    ctx.record_error(span, ValueError("first"))
    ctx.record_error(span, KeyError("second"))
    assert span.status is SpanStatus.ERROR and span.status_message == "'second'"
    assert [e.name for e in span.events] == ["exception", "exception"]
    assert span.events[0].attributes == {"exception.type": "ValueError", "exception.message": "first"}
    assert list(span.events[1].attributes) == ["exception.type", "exception.message"]
    assert ctx._span_stack == [span] and col.batches == []
    ctx.record_error(span, RuntimeError())
    assert span.status_message == ""


def test_without_collector():
    ctx = TraceContext("t", "r")
    span = ctx.start_span("op")
    ctx.end_span(span)
    assert span.duration is not None and ctx._span_stack == []
    assert (ctx.conversation_id, ctx.session_id, ctx._collector) == (None, None, None)


def test_tracing_package_surface():
    assert tracing.__all__ == ["context", "span"]
