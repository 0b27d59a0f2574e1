"""Shared fixtures of the prediction runtime and store tests."""
import datetime as dt

import pytest

from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan
from quarlo.runtime.prediction.comparators import builtin_comparators
from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
from quarlo.runtime.prediction.runtime import PredictionRuntime

T0 = dt.datetime(2026, 5, 1, 12, 0)


class Clock:
    """A settable clock: each reading answers the current value."""

    def __init__(self, now=T0):
        self.now = now
        self.reads = 0

    def __call__(self):
        self.reads += 1
        return self.now

    def advance(self, **delta):
        self.now += dt.timedelta(**delta)


def make_plan(comparator="exact", expected="up", tolerance=None, sources=("application", "monitoring", "model"),
              horizon=T0 + dt.timedelta(hours=6), **extra):
    extra.setdefault("basis", (BasisRef("doc", "1"),))
    return PredictionPlan("will it rise?", "it rises", Falsifier(comparator, expected, tolerance, tuple(sources)),
                          horizon, "ann", **extra)


def _stores():
    yield "memory"
    try:
        import quarlo.runtime.prediction.sqlite  # noqa: F401
    except ImportError:
        return
    yield "sqlite"


@pytest.fixture(params=list(_stores()))
def store(request, tmp_path):
    if request.param == "memory":
        yield InMemoryPredictionStore()
        return
    from quarlo.runtime.prediction.sqlite import SQLitePredictionStore

    s = SQLitePredictionStore(str(tmp_path / "ledger.db"))
    yield s
    s.close()


@pytest.fixture
def clock():
    return Clock()


@pytest.fixture
def runtime(store, clock):
    return PredictionRuntime(store, builtin_comparators(), clock=clock)
