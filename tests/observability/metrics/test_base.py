"""Metric records and metric_to_point."""
import datetime

import pytest

from quarlo.observability.metrics.base import Metric, MetricPoint, MetricType
from quarlo.observability.metrics.histograms import Histogram
from quarlo.observability.metrics.point import metric_to_point

NOW = datetime.datetime(2024, 5, 1, 12, 0, tzinfo=datetime.timezone.utc)


def test_metric_type_members_are_plain():
    assert [(m.name, m.value) for m in MetricType] == [
        ("COUNTER", "counter"), ("GAUGE", "gauge"), ("HISTOGRAM", "histogram"), ("SUMMARY", "summary")]
    assert MetricType.HISTOGRAM != "histogram"


def test_required_fields_and_defaults():
    point = MetricPoint("p", MetricType.GAUGE, 1.5, NOW, {})
    assert (point.bucket_bounds, point.bucket_counts, point.quantile_values) == (None, None, None)
    with pytest.raises(TypeError):
        Metric(name="m", value=1.0, timestamp=NOW)
    assert Metric("m", 2, NOW, {}).unit is None


def test_metric_to_point_copies_labels_and_drops_unit():
    labels = {"a": "b"}
    metric = Metric("lat", 12.5, NOW, labels, unit="ms", description="d")
    point = metric_to_point(metric, MetricType.HISTOGRAM)
    assert point == MetricPoint("lat", MetricType.HISTOGRAM, 12.5, NOW, {"a": "b"})
    assert not hasattr(point, "unit")
    labels["c"] = "d"
    assert point.labels == {"a": "b"} and metric.labels is labels
    empty = Metric("e", 0, NOW, {})
    assert metric_to_point(empty, MetricType.COUNTER).labels is not empty.labels


def test_points_compare_field_by_field():
    a = MetricPoint("p", MetricType.HISTOGRAM, 1.0, NOW, {}, quantile_values={0.5: 1.0})
    b = MetricPoint("p", MetricType.HISTOGRAM, 1.0, NOW, {}, quantile_values={0.5: 1.0})
    assert a == b
    b.quantile_values = {0.5: 2.0}
    assert a != b


def test_bucket_counts_follow_bounds():
    h = Histogram("h", [1, 2.5])
    for v in (1, 2, 7):
        h.record(v)
    assert h.get_metric_point().bucket_counts == [1, 1, 1]
