"""Histograms: buckets, percentiles and records."""
import math

import pytest

import quarlo.observability.metrics as metrics
from quarlo.observability.metrics.base import MetricType
from quarlo.observability.metrics.histograms import DEFAULT_BUCKET_BOUNDS, Histogram


def filled(*values, bounds=None):
    h = Histogram("h", bounds)
    for v in values:
        h.record(v)
    return h


def test_defaults():
    assert DEFAULT_BUCKET_BOUNDS == (1, 2.5, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000)
    h = Histogram("h")
    assert h._bounds == DEFAULT_BUCKET_BOUNDS and len(h._bucket_counts) == 14
    assert (h.value, h.count, h._min, h._max, h._labels) == (0, 0, None, None, {})


def test_three_values_worked_example():
    h = filled(3, 7, 12)
    assert h._bucket_counts[2:5] == [1, 1, 1]
    assert (h.value, h.count, h._min, h._max) == (22, 3, 3, 12)
    assert h.average() == 7.333333333333333
    assert (h.p50(), h.p95(), h.p99()) == (7.5, 22.749999999999993, 24.549999999999997)
    assert (h.percentile(1.0), h.percentile(0.0)) == (25.0, 2.5)


@pytest.mark.parametrize(
    "values, bounds, q, expected",
    [
        ((3, 4, 7, 12), None, 0.5, 5.0),
        ((0.4, 0.6), None, 0.0, 0.4),
        ((0.4, 0.6), None, 1.0, 1.0),
        ((-3,), None, 0.5, -1.0),
        ((12000, 15000), None, 0.3, 15000),
        ((12000, 15000), None, 1.0, 15000),
        ((5, 15, 25, 35), (10, 20), 0.5, 20.0),
        ((5, 15, 25, 35), (10, 20), 0.95, 35),
    ],
)
def test_percentile_estimates(values, bounds, q, expected):
    assert filled(*values, bounds=bounds).percentile(q) == expected


@pytest.mark.parametrize("value, index", [(5, 2), (10000, 12), (10000.5, 13), (-1, 0), (math.nan, 0)])
def test_value_on_a_bound_goes_to_that_bucket(value, index):
    assert filled(value)._bucket_counts.index(1) == index


@pytest.mark.parametrize("bounds, message", [([], "bounds must be non-empty"), ((1, 1), "bounds must be strictly increasing"),
                                             ((2, 1), "bounds must be strictly increasing")])
def test_bad_bounds(bounds, message):
    with pytest.raises(ValueError) as info:
        Histogram("h", bounds)
    assert str(info.value) == message


def test_bounds_are_copied():
    bounds = [5]
    h = Histogram("h", bounds)
    bounds.append(10)
    assert h._bounds == (5,) and len(h._bucket_counts) == 2


@pytest.mark.parametrize("q, text", [(1.5, "1.5"), (-0.1, "-0.1"), (2, "2.0"), (math.nan, "nan"), (math.inf, "inf")])
def test_percentile_refuses_q_outside_unit_interval(q, text):
    h = Histogram("h")
    with pytest.raises(ValueError) as info:
        h.percentile(q)
    assert str(info.value) == "q must be in [0, 1], got " + text


def test_empty_histogram_records():
    h = Histogram("h")
    assert h.average() == 0.0 and h.percentile(0.7) == 0.0
    assert h.get_metric().value == 0.0
    point = h.get_metric_point()
    assert point.value == 0 and point.bucket_counts == [0] * 14
    assert point.quantile_values == {0.5: 0.0, 0.95: 0.0, 0.99: 0.0}


def test_records_are_copies():
    h = Histogram("lat")
    h.record(3, {"a": "x"})
    h.record(7, {"a": "y", "b": "z"})
    h.record(12, {})
    metric, point = h.get_metric(), h.get_metric_point()
    assert (metric.value, metric.unit, metric.labels) == (h.average(), "ms", {"a": "y", "b": "z"})
    assert point.type is MetricType.HISTOGRAM and point.value == 22
    assert len(point.bucket_bounds) == 13 and len(point.bucket_counts) == 14
    assert list(point.quantile_values) == [0.5, 0.95, 0.99]
    h.record(50, {"c": "d"})
    assert point.bucket_counts[5] == 0 and "c" not in point.labels and "c" not in metric.labels


def test_metrics_package_surface():
    assert metrics.__all__ == ["DEFAULT_BUCKET_BOUNDS", "base", "counters", "gauges", "histograms", "point"]
    assert metrics.DEFAULT_BUCKET_BOUNDS is DEFAULT_BUCKET_BOUNDS
    assert not any(isinstance(getattr(metrics, n), type) for n in dir(metrics) if not n.startswith("__"))
