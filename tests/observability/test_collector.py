"""The collector's export calls and the console exporter."""
import asyncio
import datetime
import json
import logging

import pytest

from quarlo.observability import ConsoleExporter, ObservabilityCollector, ObservabilityConfig
from quarlo.observability.audit.events import AuditEvent
from quarlo.observability.metrics.histograms import Histogram
from quarlo.observability.tracing.context import TraceContext


class Exporter:
    def __init__(self, log, name, fail=None):
        self.log, self.name, self.fail = log, name, fail

    def export(self, batch):
        self.log.append((self.name, batch))
        if self.fail is not None:
            raise self.fail

    def shutdown(self):
        self.log.append((self.name, "shutdown"))

    def __repr__(self):
        return f"<Exporter {self.name}>"


def test_metrics_and_spans_fan_out_past_failures(caplog):
    log = []
    config = ObservabilityConfig()
    col = ObservabilityCollector(config)
    assert col.config is config
    col.add_metrics_exporter(Exporter(log, "m1", fail=RuntimeError("down")))
    col.add_metrics_exporter(Exporter(log, "m2"))
    col.add_trace_exporter(Exporter(log, "t1", fail=ValueError("bad")))
    batch = [Histogram("h").get_metric_point()]
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.collector"):
        col.export_metrics(batch)
        col.export_spans([])
    assert [n for n, _ in log] == ["m1", "m2", "t1"] and log[0][1] is batch
    first, second = caplog.records
    assert first.msg == "Metrics exporter %r failed to export metrics: %s"
    assert first.getMessage() == "Metrics exporter <Exporter m1> failed to export metrics: down"
    assert second.getMessage() == "Trace exporter <Exporter t1> failed to export spans: bad" and second.exc_info


def test_cancellation_in_an_exporter_passes():
    col = ObservabilityCollector(None)
    col.add_metrics_exporter(Exporter([], "m", fail=asyncio.CancelledError()))
    with pytest.raises(asyncio.CancelledError):
        col.export_metrics([])


def test_shutdown_and_audit():
    log = []
    col = ObservabilityCollector(None)
    col.add_audit_exporter(Exporter(log, "a"))
    col.add_trace_exporter(Exporter(log, "t"))
    col.export_audit_events(["e"])
    col.shutdown()
    assert log == [("a", ["e"]), ("t", "shutdown"), ("a", "shutdown")]


def test_console_exporter_writes_indented_json(capsys):
    ctx = TraceContext("t", "r")
    span = ctx.start_span("op", user="u")
    ctx.record_error(span, ValueError("x"))
    ctx.end_span(span)
    event = AuditEvent("id", "login", datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc), None, None, None,
                       None, "read", None, object(), None, None, None, None)
    ConsoleExporter().export([span, event])
    out = capsys.readouterr().out
    assert out.startswith('{\n  "trace_id": "t",')
    docs = json.loads("[" + out.replace("}\n{", "},{") + "]")
    assert docs[0]["kind"] == "internal" and docs[0]["status"] == "error"
    assert docs[0]["events"][0]["attributes"]["exception.type"] == "ValueError"
    assert docs[1]["timestamp"] == "2024-01-01T00:00:00+00:00" and docs[1]["new_value"].startswith("<object")
    assert docs[1]["metadata"] == {} and docs[1]["checksum"] is None
