import dataclasses
import datetime
import enum
import json
import logging

import pytest

import quarlo.observability as obs
from quarlo.observability import AuditEvent, MetricPoint, MetricType, Span, SpanKind, SpanStatus
from quarlo.observability.exporters import base, console
from quarlo.observability.tracing.span import SpanEvent

UTC = datetime.timezone.utc
T0 = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)
T1 = datetime.datetime(2024, 1, 2, 3, 4, 5, 600, tzinfo=UTC)


def test_packages_publish_modules_not_classes():
    import quarlo.observability.exporters as exporters

    assert exporters.__all__ == ["base", "console", "otel"]
    assert exporters.base is base and exporters.console is console
    assert obs.ConsoleExporter is console.ConsoleExporter
    assert not hasattr(obs, "TraceExporter") and not hasattr(obs, "AuditLogger")


@pytest.mark.parametrize("interface", [base.TraceExporter, base.MetricsExporter, base.AuditExporter])
@pytest.mark.parametrize("defined", [("export",), ("shutdown",), ()])
def test_an_incomplete_exporter_cannot_be_built(interface, defined):
    ns = {name: (lambda self, *a: None) for name in defined}
    cls = type("Partial", (interface,), ns)
    with pytest.raises(TypeError):
        cls()
    complete = type("Complete", (interface,), {"export": lambda self, batch: None, "shutdown": lambda self: None})
    assert complete().export([]) is None


def test_console_exporter_is_all_three_exporters():
    assert console.ConsoleExporter.__bases__ == (base.TraceExporter, base.MetricsExporter, base.AuditExporter)
    exporter = console.ConsoleExporter()
    assert exporter.shutdown() is None and exporter.shutdown() is None


def expected(tree):
    return json.dumps(tree, indent=2, default=console._serialize) + "\n"


def test_span_written_as_json_dumps_writes_it(capsys):
    span = Span("t", "s", None, "op", SpanKind.CLIENT, T0, None, None, SpanStatus.OK, None,
                {"nan": float("nan"), "inf": float("-inf"), "three": 3.0, "tiny": 1e-7, "big": 1e16,
                 "accent": "é", "emoji": "😀", "naive": datetime.datetime(2024, 1, 1), "micro": T1},
                [SpanEvent("e1", T0, {"k": 1}), SpanEvent("e2", T1)], None, None, None, None, None, None)
    console.ConsoleExporter().export([span])
    out = capsys.readouterr().out
    tree = {name: getattr(span, name) for name in Span.__match_args__}
    tree["events"] = [{"name": e.name, "timestamp": e.timestamp, "attributes": e.attributes} for e in span.events]
    assert out == expected(tree)
    assert '"kind": "client"' in out and '"end": null' in out and "NaN" in out and "-Infinity" in out
    assert '"three": 3.0' in out and '"accent": "\\u00e9"' in out and '"emoji": "\\ud83d\\ude00"' in out
    assert '"start": "2024-01-02T03:04:05+00:00"' in out and '"naive": "2024-01-01T00:00:00"' in out
    assert '"micro": "2024-01-02T03:04:05.000600+00:00"' in out and out.isascii()


class Color(enum.Enum):
    RED = "red"


class HasValue:
    value = 42


class Plain:
    def __str__(self):
        return "plain!"


@dataclasses.dataclass
class Inner:
    a: int


def test_metric_points_and_audit_events(capsys):
    metric = MetricPoint("m", MetricType.COUNTER, 1.0, T0, {"x": "y"}, None, None, {0.5: 1.0, True: 2.0})
    event = AuditEvent("id", "login", T0, "u", None, None, None, "read", Color.RED, HasValue(), None, None, None,
                       None, metadata={"p": Plain(), "d": Inner(1), 3: "set"}, checksum="c")
    console.ConsoleExporter().export([metric, event])
    out = capsys.readouterr().out
    metric_tree = {name: getattr(metric, name) for name in MetricPoint.__match_args__}
    event_tree = {name: getattr(event, name) for name in AuditEvent.__match_args__}
    event_tree["metadata"] = {"p": event.metadata["p"], "d": {"a": 1}, 3: "set"}
    assert out == expected(metric_tree) + expected(event_tree)
    assert '"type": "counter"' in out and '"bucket_bounds": null' in out and '"0.5": 1.0' in out
    assert '"old_value": "red"' in out and '"new_value": 42' in out and '"p": "plain!"' in out


def test_an_unwritable_record_is_logged_and_the_others_written(capsys, caplog):
    good = MetricPoint("a", MetricType.GAUGE, 1.0, T0, {})
    bad = MetricPoint("b", MetricType.GAUGE, 1.0, T0, {(1, 2): "tuple key"})
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.console"):
        console.ConsoleExporter().export([good, bad, good])
    out = capsys.readouterr().out
    assert out == expected({n: getattr(good, n) for n in MetricPoint.__match_args__}) * 2
    (record,) = caplog.records
    assert "record 1" in record.getMessage() and record.exc_info


def test_empty_batch_writes_nothing(capsys):
    console.ConsoleExporter().export([])
    assert capsys.readouterr().out == ""
