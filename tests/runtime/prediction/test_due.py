import datetime as dt

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionError, PredictionValidationError

T = dt.datetime(2026, 5, 1, 12, 0)
UTC = dt.timezone.utc
FALS = c.Falsifier("exact", "up", None, ("m",))


def pred(pid, horizon, created=None):
    created = created or horizon - dt.timedelta(days=1)
    return c.Prediction(pid, "t", "q", "h", FALS, (), [c.BasisRef("d", "1")], None, created, horizon, created, "ann",
                        "user")


def test_chronological_key_never_mixes_kinds():
    aware = T.replace(tzinfo=UTC)
    assert c.chronological_key(T) == (False, T) and c.chronological_key(aware) == (True, aware)
    assert sorted([aware, T], key=c.chronological_key) == [T, aware]
    with pytest.raises(TypeError):
        c.chronological_key("2026")


@pytest.mark.parametrize("before", ["2026-05-01", None])
def test_partition_refuses_a_bad_bound_before_any_row(before):
    class Exploding:
        def __iter__(self):
            raise AssertionError("rows read")

    with pytest.raises(PredictionValidationError) as info:
        c.partition_due(Exploding(), before)
    assert str(info.value).startswith(f"the `before` this read was asked about is a {type(before).__name__} (")


def test_partition_due():
    a = pred("a", T)
    b = pred("b", T + dt.timedelta(microseconds=1))
    early, early2 = pred("e", T - dt.timedelta(hours=2)), pred("e2", T - dt.timedelta(hours=2))
    stored = c.UnreadablePrediction(pred("u", T - dt.timedelta(hours=5)), PredictionValidationError("bad row"))
    aware = pred("w", (T - dt.timedelta(hours=1)).replace(tzinfo=UTC))
    due, unreadable = c.partition_due([a, b, stored, early, aware, early2], T)
    assert due == [early, early2, a] and due[0] is early
    assert unreadable[0] is stored and len(unreadable) == 2
    made = unreadable[1]
    assert type(made) is c.UnreadablePrediction and made.prediction is aware
    assert isinstance(made.error, PredictionError)
    assert str(made.error) == (
        "timezone-aware and naive datetimes cannot be compared, so no rule in 7.6 can be applied to this mix: "
        "prediction 'w' horizon_at is aware, the `before` this read was asked about is naive")


def test_partition_lets_foreign_errors_through():
    with pytest.raises(AttributeError):
        c.partition_due([object()], T)


@pytest.mark.parametrize("limit", [None, 0, 5, 10 ** 30])
def test_row_limit_accepts(limit):
    c.require_row_limit("limit", limit, why="w")


@pytest.mark.parametrize(
    "limit, message",
    [
        (True, "limit is a bool (True), not an int or None: w. `True` is inside the numeric tower, so a bool would "
               "silently mean a bound of one, and anything else reaches `rows[:limit]` as a bare TypeError. Pass None "
               "for every row, 0 for none"),
        (False, "limit is a bool (False), not an int or None: w."),
        (2.0, "limit is a float (2.0), not an int or None: w."),
        ("5", "limit is a str ('5'), not an int or None: w."),
        (-1, "limit=-1 is not a maximum: w. Pass None for every row, 0 for none"),
    ],
)
def test_row_limit_refuses(limit, message):
    with pytest.raises(PredictionValidationError) as info:
        c.require_row_limit("limit", limit, why="w")
    assert str(info.value).startswith(message)


def test_truncate_rows_puts_unreadable_rows_first():
    u = [c.UnreadablePrediction(pred(f"u{i}", T), PredictionValidationError("x")) for i in range(3)]
    r = [pred("r0", T), pred("r1", T)]
    rows = [r[0], u[0], r[1], u[1], u[2]]
    assert c.truncate_rows(rows, None) == u + r
    assert c.truncate_rows(rows, 0) == [] and c.truncate_rows(rows, 99) == u + r
    assert c.truncate_rows(rows, 2) == u[:2] and c.truncate_rows(rows, 10 ** 30) == u + r
    with pytest.raises(PredictionValidationError, match=r"^limit=-1 is not a maximum: a negative bound slices"):
        c.truncate_rows(rows, -1)
