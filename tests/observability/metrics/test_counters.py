"""Counters and gauges."""
import datetime

import pytest

from quarlo.observability.metrics.counters import Counter
from quarlo.observability.metrics.gauges import Gauge


@pytest.mark.parametrize("cls", [Counter, Gauge])
def test_new_instrument_reports_zero(cls):
    metric = cls("n").get_metric()
    assert (metric.name, metric.value, metric.labels, metric.unit, metric.description) == ("n", 0.0, {}, None, None)
    assert metric.timestamp.tzinfo == datetime.timezone.utc


def test_counter_accumulates_without_refusing():
    c = Counter("c")
    c.increment()
    c.increment(-2)
    c.record(5)
    c.record(5, {})
    assert c.value == 9 and c.get_metric().labels == {}


@pytest.mark.parametrize("labels, what", [({"k\ud800": "v"}, "label name"), ({"k": "v\udfff"}, "label value")])
def test_labels_that_cannot_be_exported_are_refused(labels, what):
    c = Counter("c")
    with pytest.raises(UnicodeEncodeError, match=what + " holds a lone surrogate"):
        c.record(1, labels)
    assert c.value == 0 and c.get_metric().labels == {}


def test_labels_merge_into_one_series():
    c = Counter("c")
    c.record(1, {"strategy": "bm25"})
    c.record(1, {"strategy": "vector"})
    c.record(0, {"tenant": "t"})
    assert c.value == 2 and c.get_metric().labels == {"strategy": "vector", "tenant": "t"}


def test_gauge_sets_raises_and_lowers():
    g = Gauge("g")
    g.decrement()
    assert g.value == -1
    g.record(7, {"a": "b"})
    g.set(3)
    g.increment(0.5)
    assert g.value == 3.5 and g.get_metric().labels == {"a": "b"}


def test_reported_metric_is_a_snapshot():
    g = Gauge("g")
    g.record(1, {"a": "1"})
    first = g.get_metric()
    g.record(2, {"a": "2"})
    second = g.get_metric()
    assert (first.value, first.labels) == (1, {"a": "1"})
    assert second.timestamp >= first.timestamp


def test_bad_values_leave_the_instrument_unchanged():
    c = Counter("c")
    with pytest.raises(TypeError):
        c.record("five")
    with pytest.raises(TypeError):
        c.record(1, {"a": 1})
    assert c.value == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda i: i.record(), "record() missing required argument 'value'"),
        (lambda i: i.record(1, {}, 3), "record() takes at most 2 arguments (3 given)"),
        (lambda i: i.record(1, colour="red"), "record() got an unexpected keyword argument 'colour'"),
        (lambda i: i.record(1, value=2), "record() got multiple values for argument 'value'"),
        (lambda i: i.record(1, ["a"]), "labels must be a dict of text to text or None, not list"),
        (lambda i: i.increment(1, 2), "increment() takes at most 1 argument (2 given)"),
    ],
)
@pytest.mark.parametrize("cls", [Counter, Gauge])
def test_update_methods_refuse_bad_calls(cls, call, message):
    instrument = cls("i")
    with pytest.raises(TypeError) as info:
        call(instrument)
    assert str(info.value).startswith(message)
    assert instrument.value == 0 and instrument.get_metric().labels == {}


def test_update_methods_take_keywords():
    c = Counter("c")
    c.record(value=2, labels={"a": "b"})
    c.increment(amount=3)
    g = Gauge("g")
    g.set(value=4)
    g.decrement(amount=1.5)
    assert (c.value, c.get_metric().labels, g.value) == (5, {"a": "b"}, 2.5)
