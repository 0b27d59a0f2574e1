"""Span records."""
import datetime

import pytest

from quarlo.observability.tracing.span import Span, SpanEvent, SpanKind, SpanStatus

NOW = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
FIELDS = dict(trace_id="t", span_id="s", parent_span_id=None, name="op", kind=SpanKind.INTERNAL, start=NOW, end=None,
              duration=None, status=SpanStatus.UNSET, status_message=None, attributes={}, events=[], provider=None,
              model=None, token_input=None, token_output=None, tool_name=None, operation=None)


def test_enums_are_plain():
    assert [m.value for m in SpanKind] == ["internal", "server", "client", "producer", "consumer"]
    assert [m.value for m in SpanStatus] == ["ok", "error", "unset"]
    assert SpanKind.CONSUMER != "consumer" and SpanStatus.UNSET != "unset"


def test_events_get_their_own_attributes():
    a, b = SpanEvent("x", NOW), SpanEvent("y", NOW)
    a.attributes["k"] = 1
    assert b.attributes == {}


@pytest.mark.parametrize("missing", list(FIELDS))
def test_every_span_field_is_required(missing):
    fields = dict(FIELDS)
    del fields[missing]
    with pytest.raises(TypeError):
        Span(**fields)


def test_span_equality_is_field_by_field():
    assert Span(**FIELDS) == Span(*FIELDS.values())
    assert Span(**FIELDS) != Span(**{**FIELDS, "span_id": "other"})
    with pytest.raises(TypeError):
        hash(Span(**FIELDS))
