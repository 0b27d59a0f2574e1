import datetime as dt

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionValidationError

T = dt.datetime(2026, 3, 1, 10, 0)
MIN = dt.timedelta(minutes=1)
US = dt.timedelta(microseconds=1)
WINDOW = c.Window(T, T + 60 * MIN)
FALS = c.Falsifier("exact", "up", None, ("monitoring",))


def ev(seq=1, event_at=T + MIN, observed_at=None, grade="observed", source_type="monitoring", op="op", **kw):
    return c.Evidence(seq, grade, "ann", source_type, "", "", observed_at or max(event_at, T + 90 * MIN),
                      event_at, kw.pop("confidence", 0.5), op, **kw)


def test_window_bounds_are_inclusive_and_test_event_at_only():
    inside = [ev(event_at=T), ev(event_at=T + 60 * MIN), ev(event_at=T + MIN, observed_at=T + 600 * MIN)]
    outside = [ev(event_at=T - US), ev(event_at=T + 60 * MIN + US)]
    got = c.in_window(inside + outside, WINDOW)
    assert type(got) is list and all(a is b for a, b in zip(got, inside)) and len(got) == 3
    assert c.in_window(inside, c.Window(T + 60 * MIN, T)) == []
    assert c.in_window([], WINDOW) == [] and c.settlement_time([], FALS, WINDOW) is None


def test_usable_and_settling_filters():
    records = [ev(source_type="Monitoring"), ev(source_type="monitoring-eu"), ev(grade="inferred"),
               ev(grade="observed"), ev(grade="confirmed")]
    usable = c.usable_evidence(records, FALS, WINDOW)
    assert usable == records[2:]
    assert c.settling_evidence(records, FALS, WINDOW) == records[3:]
    assert c.settlement_time(records[:3], FALS, WINDOW) is None


def test_settlement_time_is_the_earliest_observation():
    late = ev(seq=1, observed_at=T + 65 * MIN)
    early = ev(seq=2, observed_at=T + 61 * MIN)
    assert c.settlement_time([late, early], FALS, WINDOW) == T + 61 * MIN


def test_latest_evidence_orders_by_the_key():
    a, b = ev(seq=3, observed_at=T + 100 * MIN), ev(seq=7, observed_at=T + 70 * MIN)
    assert c.latest_evidence([b, a]) is b and c.latest_evidence((a, b)) is b
    older, newer = ev(seq=1, observed_at=T + 70 * MIN), ev(seq=1, observed_at=T + 71 * MIN)
    assert c.latest_evidence([newer, older]) is newer
    e1, e2 = ev(event_at=T + MIN), ev(event_at=T + 2 * MIN)
    assert c.latest_evidence([e2, e1]) is e2
    o1, o2 = ev(op="a"), ev(op="b")
    assert c.latest_evidence([o2, o1]) is o2
    twin1, twin2 = ev(), ev()
    assert c.latest_evidence([twin1, twin2]) is twin1 and c.latest_evidence([twin2]) is twin2
    with pytest.raises(ValueError):
        c.latest_evidence([])
    key = c.evidence_order(ev())
    assert key == (1, T + 90 * MIN, T + MIN, "op", "observed", "unknown", "monitoring", "", "ann", 0.5, "")
    assert type(key[4]) is str


def test_mixed_time_kinds_fail_with_the_platform_error():
    stamp = (T + MIN).replace(tzinfo=dt.timezone.utc)
    aware = ev(event_at=stamp, observed_at=stamp)
    with pytest.raises(TypeError):
        c.in_window([aware], WINDOW)


def test_comparison_outcome():
    assert c.ComparisonOutcome(c.Verdict.CORRECT).error is None
    assert type(c.ComparisonOutcome("whatever", 0).error) is int
    assert c.ComparisonOutcome(c.Verdict.PARTIAL, -2.5).error == -2.5
    for bad in (float("nan"), float("inf"), True):
        with pytest.raises(PredictionValidationError, match=r"^comparison_outcome\.error "):
            c.ComparisonOutcome(c.Verdict.CORRECT, bad)


def view(status, settled_at=None, **kw):
    p = c.Prediction("p", "t", "q", "h", FALS, (), [c.BasisRef("d", "1")], None, T, T + 60 * MIN, T - MIN, "ann",
                     "user")
    return c.PredictionView(p, status, c.Verdict.UNKNOWN, None, c.PredictionErrorKind.UNKNOWN, None,
                            c.CalibrationBasis.NO_MAP, None, 0, c.EvidenceGrade.UNKNOWN, False, 0, settled_at, **kw)


@pytest.mark.parametrize(
    "status, settled_at, start",
    [
        (c.PredictionStatus.SETTLED, None, "status is SETTLED and settled_at is None: a settlement nobody can date"),
        (c.PredictionStatus.PENDING, T, "status is <PredictionStatus.PENDING: 'pending'> and settled_at is "
                                        "datetime.datetime(2026, 3, 1, 10, 0): a prediction that did not settle"),
        (c.PredictionStatus.OVERDUE, "soon", "status is <PredictionStatus.OVERDUE: 'overdue'> and settled_at is "
                                             "'soon'"),
        ("settled", T, "status is 'settled' and settled_at is"),
        (c.PredictionStatus.SETTLED, "soon", "settled_at is a str ('soon'), not a datetime: it is compared"),
    ],
)
def test_view_refusals(status, settled_at, start):
    with pytest.raises(PredictionValidationError) as info:
        view(status, settled_at)
    assert str(info.value).startswith(start)


def test_view_accepts_and_owns_its_metadata():
    assert view(c.PredictionStatus.SETTLED, T).settled_at == T
    assert view(c.PredictionStatus.SETTLED, T.replace(tzinfo=dt.timezone.utc)).settled_at.tzinfo is not None
    v1, v2 = view("settled"), view(c.PredictionStatus.ABANDONED)
    assert v1.metadata == {} and v1.metadata is not v2.metadata
    assert view(c.PredictionStatus.PENDING) == view(c.PredictionStatus.PENDING)


def test_comparator_is_a_contract_to_implement():
    class Exact(c.Comparator):
        name = "exact"

        def decide(self, evidence, falsifier, window, now):
            return c.ComparisonOutcome(c.Verdict.CORRECT)

    assert Exact().decide([], FALS, WINDOW, T).verdict is c.Verdict.CORRECT
    with pytest.raises(TypeError):
        c.Comparator()
