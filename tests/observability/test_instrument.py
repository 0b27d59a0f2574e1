"""Duration measurement: duration_point and measure_duration."""
import asyncio
import datetime
import logging

import pytest

from quarlo.observability.instrument import duration_point, measure_duration
from quarlo.observability.metrics.base import MetricType
from quarlo.observability.metrics.histograms import Histogram


class Collector:
    def __init__(self, fail=None):
        self.points = []
        self.fail = fail

    def export_metrics(self, metrics):
        if self.fail is not None:
            raise self.fail
        self.points.extend(metrics)


def test_duration_point():
    stamp = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
    labels = {"op": "read"}
    point = duration_point("mem.read", -2.5, labels=labels, timestamp=stamp)
    assert (point.name, point.type, point.value, point.timestamp, point.labels) == (
        "mem.read", MetricType.HISTOGRAM, -2.5, stamp, {"op": "read"})
    assert point.bucket_bounds is None and point.quantile_values is None
    labels["x"] = "y"
    assert point.labels == {"op": "read"}
    fresh = duration_point("d", 0.0)
    assert fresh.labels == {} and fresh.timestamp.tzinfo == datetime.timezone.utc
    with pytest.raises(TypeError):
        duration_point("d", 1.0, {})  # labels are keyword-only


def test_block_that_returns_exports_one_ok_point(clock):
    col = Collector()
    labels = {"op": "x", "status": "mine"}
    before = datetime.datetime.fromtimestamp(clock.wall(), datetime.timezone.utc)
    with measure_duration(col, "op.time", labels=labels):
        labels["late"] = "seen"
        clock.advance(0.02)
    (point,) = col.points
    assert point.type is MetricType.HISTOGRAM and point.name == "op.time"
    assert point.labels == {"op": "x", "status": "ok", "late": "seen"}
    assert labels["status"] == "mine"
    assert point.value == pytest.approx(20.0) and point.timestamp >= before


@pytest.mark.parametrize("error", [KeyError("k"), asyncio.CancelledError(), KeyboardInterrupt()])
def test_block_that_raises_exports_error_and_reraises(error):
    col = Collector()
    with pytest.raises(type(error)) as info:
        with measure_duration(col, "op"):
            raise error
    assert info.value is error
    assert col.points[0].labels == {"status": "error"}


def test_empty_labels_are_replaced_at_entry():
    col = Collector()
    labels = {}
    with measure_duration(col, "op", labels=labels):
        labels["added"] = "late"
    assert col.points[0].labels == {"status": "ok"}


def test_histogram_records_without_collector():
    h = Histogram("h")
    with measure_duration(None, "op", histogram=h):
        pass
    assert h.count == 1 and h._labels == {}


def test_export_failure_is_logged_not_raised(caplog):
    col = Collector(fail=RuntimeError("exporter down"))
    with caplog.at_level(logging.WARNING, logger="quarlo.observability.instrument"):
        with pytest.raises(ValueError):
            with measure_duration(col, "op.name"):
                raise ValueError("block")
        with measure_duration(col, "op.name"):
            pass
    assert len(caplog.records) == 2
    record = caplog.records[0]
    assert record.msg == "measure_duration: export_metrics failed for %r" and record.args == ("op.name",)
    assert record.getMessage() == "measure_duration: export_metrics failed for 'op.name'"
    assert record.exc_info and record.exc_info[0] is RuntimeError


def test_cancellation_during_export_passes():
    with pytest.raises(asyncio.CancelledError):
        with measure_duration(Collector(fail=asyncio.CancelledError()), "op"):
            pass


async def test_guard_spans_awaits_inside_a_coroutine(clock):
    col = Collector()
    with measure_duration(col, "op"):
        await asyncio.sleep(0)
        clock.advance(0.02)
        await asyncio.sleep(0)
    assert col.points[0].value == pytest.approx(20.0)


def test_guard_is_single_use():
    guard = measure_duration(None, "op")
    with guard:
        pass
    with pytest.raises(RuntimeError):
        with guard:
            pass
