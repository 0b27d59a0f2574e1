"""Conversion of a `Metric` into an exportable `MetricPoint`."""
from quarlo.observability.metrics.base import Metric, MetricPoint, MetricType

def metric_to_point(metric: Metric, metric_type: MetricType) -> MetricPoint:
    """A new `MetricPoint` of type `metric_type` with the metric's name, value and timestamp and a copy of its labels; unit and description are not carried over, bucket and quantile fields stay None."""
