"""Metric modules: `base`, `counters`, `gauges`, `histograms`, `point`; and `DEFAULT_BUCKET_BOUNDS`."""
from quarlo.observability.metrics import base as base, counters as counters, gauges as gauges, histograms as histograms, point as point
from quarlo.observability.metrics.histograms import DEFAULT_BUCKET_BOUNDS as DEFAULT_BUCKET_BOUNDS

__all__ = ["DEFAULT_BUCKET_BOUNDS", "base", "counters", "gauges", "histograms", "point"]
