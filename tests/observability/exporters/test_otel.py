import datetime
import hashlib
import logging
import re

import pytest

from quarlo.observability import MetricPoint, MetricType, ObservabilityConfig, Span, SpanKind, SpanStatus
from quarlo.observability.exporters import base, otel
from quarlo.observability.tracing.span import SpanEvent

UTC = datetime.timezone.utc
T0 = datetime.datetime(2024, 5, 1, 12, 0, 0, 250000, tzinfo=UTC)


def make_span(**fields):
    values = dict(trace_id="trace-1", span_id="span-1", parent_span_id=None, name="op", kind=SpanKind.INTERNAL,
                  start=T0, end=T0 + datetime.timedelta(milliseconds=5), duration=5.0, status=SpanStatus.UNSET,
                  status_message=None, attributes={}, events=[], provider=None, model=None, token_input=None,
                  token_output=None, tool_name=None, operation=None)
    values.update(fields)
    return Span(**values)


def digest_int(text, n):
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[:n], "big")


def digest_hex(text, n):
    return hashlib.sha256(text.encode()).hexdigest()[: 2 * n]


def ns(moment):
    return str(int(moment.timestamp() * 1e9))


def attrs(kvs):
    return {kv["key"]: kv["value"] for kv in kvs}


def spans_of(decoded):
    return [s for req in decoded for rs in req["resourceSpans"] for ss in rs["scopeSpans"] for s in ss["spans"]]


@pytest.mark.parametrize("value", ["", "abc", "0123456789abcdef0123456789abcdef", "héllo"])
def test_ids_are_the_leading_sha256_bytes(value):
    assert otel._derive_trace_id(value) == digest_int(value, 16)
    assert otel._derive_span_id(value) == digest_int(value, 8)


@pytest.mark.parametrize("moment, expected", [
    (datetime.datetime(1970, 1, 1, 0, 0, 1, tzinfo=UTC), 1_000_000_000),
    (datetime.datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC), -500_000_000),
    (T0, int(T0.timestamp() * 1e9)),
])
def test_ns(moment, expected):
    assert otel._ns(moment) == expected


def test_availability_guard():
    assert otel.OTEL_AVAILABLE is True
    assert otel._INSTALL_HINT.startswith("OpenTelemetry is not installed. Install the 'otel' extra: ")
    assert otel._require_otel() is None
    assert issubclass(otel.OTelTraceExporter, base.TraceExporter)
    assert issubclass(otel.OTelMetricsExporter, base.MetricsExporter)


def test_factory_reports_a_missing_sdk(monkeypatch):
    monkeypatch.setattr(otel, "OTEL_AVAILABLE", False)
    with pytest.raises(RuntimeError) as info:
        otel.create_otel_exporters(None)
    assert str(info.value) == "Observability config requests the OTel exporter but " + otel._INSTALL_HINT
    with pytest.raises(RuntimeError, match="^OpenTelemetry is not installed"):
        otel._require_otel()


def config(entry_endpoint=None, otel_endpoint=None, options=None, with_entry=True, **more):
    exporters = {"otel": {"type": "otel", "endpoint": entry_endpoint, "options": options or {}}} if with_entry else {}
    return ObservabilityConfig(exporters=exporters, otel_endpoint=otel_endpoint, **more)


@pytest.mark.parametrize("cfg, expected", [
    (config(with_entry=False), (None, None)),
    (config(entry_endpoint="", otel_endpoint="http://c:4318"), ("http://c:4318/v1/traces", "http://c:4318/v1/metrics")),
    (config(entry_endpoint="http://a:1", otel_endpoint="http://b:2"), ("http://a:1/v1/traces", "http://a:1/v1/metrics")),
    (config(entry_endpoint="http://a:1///"), ("http://a:1/v1/traces", "http://a:1/v1/metrics")),
    (config(entry_endpoint="http://a/v1/traces"), ("http://a/v1/traces", "http://a/v1/traces/v1/metrics")),
    (config(entry_endpoint="http://a/v1/metrics"), ("http://a/v1/metrics/v1/traces", "http://a/v1/metrics")),
    (config(entry_endpoint="///"), ("/v1/traces", "/v1/metrics")),
])
def test_resolve_endpoints(cfg, expected):
    assert otel._resolve_endpoints(cfg) == expected


def test_factory_builds_both_with_shared_headers(otlp_receiver, otlp_decode):
    cfg = config(entry_endpoint=otlp_receiver.url("/"), options={"headers": {"Authorization": "Bearer t0ken", "X-N": 7}},
                 otel_name="svc", metrics_interval=60000)
    trace, metrics = otel.create_otel_exporters(cfg)
    assert (trace.service_name, metrics.service_name) == ("svc", "svc")
    trace.export([make_span()])
    metrics.export([MetricPoint("hits", MetricType.COUNTER, 1.0, T0, {})])
    trace.shutdown()
    metrics.shutdown()
    paths = sorted(p for p, _, _ in otlp_receiver.received.requests)
    assert paths == ["/v1/metrics", "/v1/traces"]
    for _, headers, _ in otlp_receiver.received.requests:
        assert headers["Authorization"] == "Bearer t0ken" and headers["X-N"] == "7"
        assert headers["Content-Type"] == "application/x-protobuf"


@pytest.mark.parametrize("headers_option", ["Authorization=x", None])
def test_factory_ignores_headers_that_are_not_a_mapping(headers_option, otlp_receiver):
    options = {} if headers_option is None else {"headers": headers_option}
    trace, metrics = otel.create_otel_exporters(config(entry_endpoint=otlp_receiver.url("/"), options=options))
    trace.export([make_span()])
    trace.shutdown()
    metrics.shutdown()
    assert "Authorization" not in otlp_receiver.received.requests[0][1]


def test_every_span_field_reaches_the_collector(otlp_receiver, otlp_decode):
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    event_at = T0 + datetime.timedelta(milliseconds=1)
    span = make_span(trace_id="T", span_id="S", parent_span_id="P", name="call", kind=SpanKind.CLIENT,
                     status=SpanStatus.ERROR, status_message="boom",
                     attributes={"s": "x", "i": 3, "f": 1.5, "b": True, "l": [1, 2], "none": None, "obj": object(),
                                 "mixed": [1, "a"], "big": 2**70, "sur": "a\ud800b"},
                     events=[SpanEvent("first", event_at, {"k": "v"}), SpanEvent("second", event_at, {})])
    exporter.export([span])
    exporter.shutdown()
    (req,) = otlp_decode("traces", [otlp_receiver.received.requests[0][2]])
    rs = req["resourceSpans"][0]
    assert attrs(rs["resource"]["attributes"]) == {"service.name": {"stringValue": "svc"}}
    assert rs["scopeSpans"][0]["scope"]["name"] == "svc"
    (s,) = spans_of([req])
    assert s["traceId"] == digest_hex("T", 16) and s["spanId"] == digest_hex("S", 8)
    assert s["parentSpanId"] == digest_hex("P", 8)
    assert s["name"] == "call" and s["kind"] == 3
    assert s["startTimeUnixNano"] == ns(T0) and s["endTimeUnixNano"] == ns(span.end)
    assert s["status"] == {"code": 2, "message": "boom"}
    assert attrs(s["attributes"]) == {
        "s": {"stringValue": "x"}, "i": {"intValue": "3"}, "f": {"doubleValue": 1.5}, "b": {"boolValue": True},
        "l": {"arrayValue": {"values": [{"intValue": "1"}, {"intValue": "2"}]}}, "sur": {"stringValue": "a?b"}}
    assert [(e["name"], e["timeUnixNano"], attrs(e.get("attributes", []))) for e in s["events"]] == [
        ("first", ns(event_at), {"k": {"stringValue": "v"}}), ("second", ns(event_at), {})]


@pytest.mark.parametrize("status, message, expected", [
    (SpanStatus.OK, None, {"code": 1}),
    (SpanStatus.UNSET, "ignored", {"code": 1}),
    (SpanStatus.ERROR, None, {"code": 2}),
    (SpanStatus.ERROR, "", {"code": 2}),
])
def test_status_mapping(status, message, expected, otlp_receiver, otlp_decode):
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    exporter.export([make_span(status=status, status_message=message)])
    exporter.shutdown()
    (s,) = spans_of(otlp_decode("traces", [otlp_receiver.received.requests[0][2]]))
    assert s["status"] == expected


class DuckSpan:
    """A span-shaped object of another class: read by its attributes."""

    def __init__(self, **fields):
        template = make_span()
        for name in Span.__match_args__:
            setattr(self, name, fields.get(name, getattr(template, name)))


def test_child_before_parent_links_across_calls_and_odd_kinds(otlp_receiver, otlp_decode):
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    exporter.export([make_span(span_id="child", parent_span_id="root", kind=SpanKind.SERVER)])
    exporter.export([make_span(span_id="root", parent_span_id="")])
    exporter.export([DuckSpan(span_id="duck", kind="not a kind", end=None)])
    exporter.shutdown()
    spans = spans_of(otlp_decode("traces", [b for _, _, b in otlp_receiver.received.requests]))
    child, root, duck = spans
    assert child["parentSpanId"] == root["spanId"] and child["traceId"] == root["traceId"]
    assert "parentSpanId" not in root
    assert child["kind"] == 2 and duck["kind"] == 1
    assert int(duck["endTimeUnixNano"]) > int(duck["startTimeUnixNano"])


def test_a_bad_span_is_logged_and_the_others_are_sent(otlp_receiver, otlp_decode, caplog):
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        exporter.export([make_span(span_id="a"), DuckSpan(span_id=None), make_span(span_id="c")])
    exporter.shutdown()
    assert [r.getMessage().startswith("OTLP trace exporter skipped span") for r in caplog.records] == [True]
    spans = spans_of(otlp_decode("traces", [b for _, _, b in otlp_receiver.received.requests]))
    assert [s["spanId"] for s in spans] == [digest_hex("a", 8), digest_hex("c", 8)]


def test_receiver_down_failing_or_slow_never_reaches_the_caller(otlp_receiver, loopback_server, caplog):
    otlp_receiver.received.status = 500
    failing = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"),
                                     headers={"Authorization": "Bearer sup3r-secret-value"})
    down = otel.OTelTraceExporter("svc", endpoint="http://127.0.0.1:9/v1/traces")
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        for exporter in (failing, down):
            exporter.export([make_span()])
            exporter.shutdown()
    messages = [r.getMessage() for r in caplog.records]
    assert len(messages) == 2 and all("failed: 1 spans in 1 requests lost" in m for m in messages)
    assert "500" in messages[0] and "sup3r-secret-value" not in caplog.text
    # After shutdown, spans are dropped and reported, never raised.
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        down.export([make_span()])
        down.shutdown()
    assert "dropped 1 spans" in caplog.text


def test_slow_receiver_gets_everything_on_shutdown(otlp_receiver, otlp_decode):
    otlp_receiver.received.delay = 0.2
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    exporter.export([make_span(span_id=str(i)) for i in range(1100)])
    exporter.shutdown()
    spans = spans_of(otlp_decode("traces", [b for _, _, b in otlp_receiver.received.requests]))
    assert len(spans) == 1100 and len(otlp_receiver.received.requests) == 3


def test_plain_http_headers_to_a_remote_host_warn_without_the_value(caplog):
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        exporter = otel.OTelTraceExporter("svc", endpoint="http://collector.invalid:4318/v1/traces",
                                          headers={"api-key": "k-123456789"})
        otel.OTelTraceExporter("svc", endpoint="https://collector.invalid/v1/traces", headers={"api-key": "k"}).shutdown()
        otel.OTelTraceExporter("svc", endpoint="http://localhost:4318/v1/traces", headers={"api-key": "k"}).shutdown()
    exporter.shutdown()
    assert len(caplog.records) == 1 and "unencrypted" in caplog.text and "k-123456789" not in caplog.text


@pytest.mark.parametrize("kwargs, error", [
    ({"headers": {"X-Bad": "a\r\nInjected: 1"}}, ValueError),
    ({"headers": "Authorization=x"}, TypeError),
    ({"span_exporter": object()}, ValueError),
])
def test_bad_trace_exporter_arguments(kwargs, error):
    with pytest.raises(error):
        otel.OTelTraceExporter("svc", endpoint="http://127.0.0.1:9/", **kwargs)


def test_default_endpoint_follows_the_otlp_environment(monkeypatch):
    monkeypatch.setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4318/")
    exporter = otel.OTelTraceExporter("svc")
    assert exporter.endpoint == "http://collector:4318/v1/traces"
    exporter.shutdown()


def point(name, kind, value, **labels):
    return MetricPoint(name, kind, value, T0, labels)


def test_metrics_aggregate_into_cumulative_otlp_metrics(otlp_receiver, otlp_decode):
    exporter = otel.OTelMetricsExporter("svc", endpoint=otlp_receiver.url("/v1/metrics"), export_interval_ms=3_600_000)
    exporter.export([
        point("req", MetricType.COUNTER, 1.0, route="/a"),
        point("req", MetricType.COUNTER, 2.5, route="/a"),
        point("req", MetricType.HISTOGRAM, 7.0),
        point("lat", MetricType.HISTOGRAM, 3.0, op="x"),
        point("lat", MetricType.HISTOGRAM, 30.0, op="x"),
        point("temp", MetricType.GAUGE, 1.0, b="2", a="1"),
        point("temp", MetricType.GAUGE, 5.0, zone="z"),
        point("q", MetricType.SUMMARY, 9.0),
    ])
    exporter.export([point("temp", MetricType.GAUGE, 4.0, a="1", b="2")])
    exporter.shutdown()
    (req,) = otlp_decode("metrics", [b for _, _, b in otlp_receiver.received.requests])
    rm = req["resourceMetrics"][0]
    assert attrs(rm["resource"]["attributes"]) == {"service.name": {"stringValue": "svc"}}
    metrics = rm["scopeMetrics"][0]["metrics"]
    assert [(m["name"], m["description"]) for m in metrics] == [
        ("req", "Counter for req"), ("req", "Histogram for req"), ("lat", "Histogram for lat"), ("temp", "Gauge for temp")]
    counter = metrics[0]["sum"]
    assert counter["isMonotonic"] is True and counter["aggregationTemporality"] == 2
    (dp,) = counter["dataPoints"]
    assert dp["asDouble"] == 3.5 and attrs(dp["attributes"]) == {"route": {"stringValue": "/a"}}
    (h,) = metrics[2]["histogram"]["dataPoints"]
    assert (h["count"], h["sum"], h["min"], h["max"]) == ("2", 33.0, 3.0, 30.0)
    assert h["explicitBounds"][:4] == [0, 5, 10, 25] and h["bucketCounts"][:5] == ["0", "1", "0", "0", "1"]
    gauge = metrics[3]["gauge"]["dataPoints"]
    assert [(g["asDouble"], attrs(g["attributes"])) for g in gauge] == [
        (4.0, {"a": {"stringValue": "1"}, "b": {"stringValue": "2"}}), (5.0, {"zone": {"stringValue": "z"}})]


def test_metrics_every_interval_and_gauges_keep_reporting(otlp_receiver, otlp_decode):
    exporter = otel.OTelMetricsExporter("svc", endpoint=otlp_receiver.url("/v1/metrics"), export_interval_ms=50)
    exporter.export([point("g", MetricType.GAUGE, 2.0)])
    import time

    deadline = time.monotonic() + 60  # a hang guard: the wait ends at the requests it counts
    while len(otlp_receiver.received.requests) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    exporter.shutdown()
    decoded = otlp_decode("metrics", [b for _, _, b in otlp_receiver.received.requests])
    assert len(decoded) >= 3
    assert all(d["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0]["gauge"]["dataPoints"][0]["asDouble"] == 2.0
               for d in decoded)


@pytest.mark.parametrize("kwargs", [{"export_interval_ms": 0}, {"export_interval_ms": -(2**64)}, {"export_interval_ms": 1.5},
                                    {"export_interval_ms": True}, {"metric_reader": object()}])
def test_bad_metrics_exporter_arguments(kwargs):
    with pytest.raises(ValueError, match="export_interval_ms must be a positive int" if "export_interval_ms" in kwargs
                       else ""):
        otel.OTelMetricsExporter("svc", endpoint="http://127.0.0.1:9/", **kwargs)


@pytest.mark.parametrize("interval", [2**63 - 1, 2**64])
def test_a_metrics_period_past_64_bits_is_the_longest_and_the_shutdown_still_sends(interval, otlp_receiver):
    exporter = otel.OTelMetricsExporter("svc", endpoint=otlp_receiver.url("/v1/metrics"), export_interval_ms=interval)
    exporter.export([point("c", MetricType.COUNTER, 1.0)])
    exporter.shutdown()
    assert [p for p, _, _ in otlp_receiver.received.requests] == ["/v1/metrics"]
    trace, metrics = otel.create_otel_exporters(config(entry_endpoint=otlp_receiver.url("/"), metrics_interval=interval))
    trace.shutdown()
    metrics.shutdown()


@pytest.mark.parametrize("interval", [0, -5])
def test_the_factory_names_the_settings_metrics_interval(interval):
    with pytest.raises(ValueError, match=f"^metrics_interval must be a positive int of milliseconds, got {interval}$"):
        otel.create_otel_exporters(config(entry_endpoint="http://127.0.0.1:9/", metrics_interval=interval))


def test_negative_counter_points_are_skipped_with_a_warning(otlp_receiver, otlp_decode, caplog):
    exporter = otel.OTelMetricsExporter("svc", endpoint=otlp_receiver.url("/v1/metrics"), export_interval_ms=3_600_000)
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        exporter.export([point("c", MetricType.COUNTER, -1.0), point("c", MetricType.COUNTER, 2.0)])
    exporter.shutdown()
    assert "non-negative" in caplog.text
    (req,) = otlp_decode("metrics", [b for _, _, b in otlp_receiver.received.requests])
    assert req["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0]["sum"]["dataPoints"][0]["asDouble"] == 2.0


def test_endpoint_and_repr_mask_url_credentials():
    url = "https://user:pa55word@collector.example/v1/traces?api_key=k-123456789&region=eu"
    trace = otel.OTelTraceExporter("svc", endpoint=url)
    metrics = otel.OTelMetricsExporter("svc", endpoint=url.replace("traces", "metrics"))
    try:
        assert trace.endpoint == "https://user:**********@collector.example/v1/traces?api_key=**********&region=eu"
        assert repr(trace) == f"OTelTraceExporter(service_name='svc', endpoint={trace.endpoint!r})"
        assert repr(metrics) == ("OTelMetricsExporter(service_name='svc', endpoint='https://user:**********@"
                                 "collector.example/v1/metrics?api_key=**********&region=eu')")
    finally:
        trace.shutdown()
        metrics.shutdown()


async def wait_until(predicate, rounds=1000):
    import asyncio

    for _ in range(rounds):
        if predicate():
            return
        await asyncio.sleep(0.01)
    raise AssertionError("condition not reached")


@pytest.mark.parametrize("how", ["shutdown", "drop"])
async def test_on_the_loop_a_held_endpoint_never_holds_shutdown_or_drop(how, otlp_receiver, otlp_decode, caplog):
    import gc
    import threading

    received = otlp_receiver.received
    received.gate = threading.Event()
    try:
        exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
        exporter.export([make_span(span_id=str(i)) for i in range(600)])
        await wait_until(lambda: len(received.requests) == 1)  # the first batch is held by the endpoint
        with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
            if how == "shutdown":
                exporter.shutdown()
            else:
                del exporter
                gc.collect()
            # Back on the loop while the endpoint still holds the first batch: nothing was waited for.
            assert not received.gate.is_set() and len(received.requests) == 1
            received.gate.set()
            await wait_until(lambda: len(received.requests) == 2)
    finally:
        received.gate.set()
    spans = spans_of(otlp_decode("traces", [b for _, _, b in received.requests]))
    assert len(spans) == 600 and "failed" not in caplog.text


async def test_on_the_loop_the_outcome_of_the_final_flush_is_logged_when_it_ends(otlp_receiver, caplog):
    otlp_receiver.received.status = 500
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
        exporter.export([make_span()])
        exporter.shutdown()
        await wait_until(lambda: "failed: 1 spans in 1 requests lost" in caplog.text)


def test_a_full_queue_is_reported_once_per_overflow_episode(otlp_receiver, otlp_decode, caplog):
    import threading
    import time

    received = otlp_receiver.received
    received.gate = threading.Event()
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    try:
        with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
            exporter.export([make_span(span_id=f"a{i}") for i in range(512)])
            for _ in range(1000):  # the first batch is held by the endpoint
                if received.requests:
                    break
                time.sleep(0.01)
            for i in range(2500):  # one span per call, as spans end: 2048 queue, 452 refused
                exporter.export([make_span(span_id=f"b{i}")])
            assert [r.getMessage() for r in caplog.records] == [QUEUE_FULL.format(url=exporter.endpoint)]
            received.gate.set()
            for _ in range(1000):  # the queue takes spans again once the endpoint answers
                if len(received.requests) >= 2:
                    break
                time.sleep(0.01)
            exporter.export([make_span(span_id="after")])
            exporter.shutdown()
            for _ in range(5):
                exporter.export([make_span(span_id="late")])
    finally:
        received.gate.set()
    messages = [r.getMessage() for r in caplog.records]
    assert len(messages) == 3, messages
    assert messages[1].startswith("OTLP spans exporter dropped 452 spans while its queue (2048 spans) was full")
    assert "(1 overflow episode(s))" in messages[1]
    assert messages[2].startswith("OTLP spans exporter is shut down: dropped 1 spans exported after shutdown()")
    spans = spans_of(otlp_decode("traces", [b for _, _, b in received.requests]))
    assert len(spans) == 512 + 2048 + 1


QUEUE_FULL = ("OTLP spans exporter queue (2048 spans) is full: spans are dropped until it has room again, and their "
              "count is logged then; the endpoint {url} takes them more slowly than they are made")


def test_a_burst_then_quiet_is_reported_when_the_queue_fills_and_counted_at_shutdown(otlp_receiver, otlp_decode,
                                                                                     caplog):
    import threading

    received = otlp_receiver.received
    received.gate = threading.Event()  # a slow endpoint: it holds every request until the gate opens
    exporter = otel.OTelTraceExporter("svc", endpoint=otlp_receiver.url("/v1/traces"))
    try:
        with caplog.at_level(logging.WARNING, logger="quarlo.observability.exporters.otel"):
            exporter.export([make_span(span_id=str(i)) for i in range(6000)])
            # Nothing more is exported: the warning is already there, before any later call. (The sender
            # may take its first batch while the burst is still being queued, which ends that episode
            # and may begin another within the same call: each episode is told when it begins.)
            during = [r.getMessage() for r in caplog.records]
            assert during and during[0] == QUEUE_FULL.format(url=exporter.endpoint)
            received.gate.set()
            exporter.shutdown()
    finally:
        received.gate.set()
    spans = spans_of(otlp_decode("traces", [b for _, _, b in received.requests]))
    messages = [r.getMessage() for r in caplog.records]
    assert 2048 <= len(spans) <= 2048 + 512
    counted = re.compile(r"OTLP spans exporter dropped (\d+) spans while its queue \(2048 spans\) was full "
                         r"\(\d+ overflow episode\(s\)\)")
    counts = [counted.match(m) for m in messages if m != QUEUE_FULL.format(url=exporter.endpoint)]
    assert counts and all(counts), messages
    assert messages[-1].startswith("OTLP spans exporter dropped")  # every episode is counted when it ends
    assert sum(int(c.group(1)) for c in counts) == 6000 - len(spans)


def test_a_burst_before_os_exit_is_reported(otlp_receiver):
    import os
    import subprocess
    import sys
    import threading

    otlp_receiver.received.gate = threading.Event()  # the endpoint never answers while the child lives
    child = f"""
import datetime, logging, os, sys
from quarlo.observability import Span, SpanKind, SpanStatus
from quarlo.observability.exporters import otel
logging.basicConfig(stream=sys.stderr, format="%(levelname)s %(message)s")
t0 = datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)
spans = [Span(trace_id="t", span_id=str(i), parent_span_id=None, name="op", kind=SpanKind.INTERNAL, start=t0,
              end=t0, duration=0.0, status=SpanStatus.OK, status_message=None, attributes={{}}, events=[],
              provider=None, model=None, token_input=None, token_output=None, tool_name=None, operation=None)
         for i in range(6000)]
exporter = otel.OTelTraceExporter("svc", endpoint={otlp_receiver.url("/v1/traces")!r})
exporter.export(spans)
sys.stderr.flush()
os._exit(0)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        done = subprocess.run([sys.executable, "-c", child], env=env, capture_output=True, text=True, timeout=60)
    finally:
        otlp_receiver.received.gate.set()
    assert done.returncode == 0, done.stderr
    assert "WARNING OTLP spans exporter queue (2048 spans) is full: spans are dropped" in done.stderr, done.stderr
