import math
import statistics

import pytest

from report_rows import unreadable, view
from quarlo.runtime.prediction import BasisRef, ContradictionVerdict, Prediction, PredictionStatus as S, Verdict as V
from quarlo.runtime.prediction import reporting as R
from quarlo.runtime.prediction.errors import PredictionValidationError

I = R.INSUFFICIENT_DATA


def test_sentinel_and_partition():
    assert I == "insufficient_data" and isinstance(I, R.InsufficientData)
    a, u = view("a"), unreadable("u")
    assert R._partition([u, a, a]) == ([a, a], [u])
    with pytest.raises(PredictionValidationError, match="^a report row is a Prediction \\("):
        R._partition([a, a.prediction])


@pytest.mark.parametrize("kwargs,start", [
    (dict(stratum=R.ConfidenceStratum.UNSTATED, lower=None, upper=None, rate=True), "calibration_bucket.rate is a bool"),
    (dict(stratum=R.ConfidenceStratum.UNSTATED, lower=None, upper=None, rate=math.nan), "calibration_bucket.rate nan"),
    (dict(stratum=R.ConfidenceStratum.UNSTATED, lower=0.0, upper=None, rate=I),
     "an UNSTATED stratum carries decile bounds (0.0, None)"),
    (dict(stratum=R.ConfidenceStratum.DECILE, lower=None, upper=0.1, rate=I), "a DECILE stratum has no bounds"),
    (dict(stratum=R.ConfidenceStratum.DECILE, lower=math.nan, upper=0.1, rate=I), "calibration_bucket.lower nan"),
    (dict(stratum=R.ConfidenceStratum.DECILE, lower=0.3, upper=0.3, rate=I), "calibration_bucket bounds [0.3, 0.3)"),
    (dict(stratum=R.ConfidenceStratum.DECILE, lower=0.5, upper=0.4, rate=I), "calibration_bucket bounds [0.5, 0.4)")])
def test_bucket_validation(kwargs, start):
    counts = dict(n=0, settled=0, abandoned=0, correct=0, partial=0, incorrect=0, unknown=0, error_mean=None,
                  error_n=0, distinct_reference_classes=0)
    with pytest.raises(PredictionValidationError) as info:
        R.CalibrationBucket(**kwargs, **counts)
    assert str(info.value).startswith(start)
    R.CalibrationBucket(R.ConfidenceStratum.DECILE, -0.5, 2.0, 0, 0, 0, 0, 0, 0, 0, 7.0, None, 0, 0)


@pytest.mark.parametrize("kwargs,message", [
    (dict(min_n=True), "min_n is a bool (True), not an int: it is a FLOOR (K9)"),
    (dict(min_n=None, bucket_count=0), "min_n is a NoneType (None), not an int"),
    (dict(min_n=0), "min_n is 0: a floor below one admits a rate computed over nothing at all"),
    (dict(min_n=1, bucket_count=0), "bucket_count is 0: there is no curve to draw with fewer than one band"),
    (dict(min_n=1, bucket_count=False), "bucket_count is a bool (False), not an int")])
def test_calibration_arguments(kwargs, message):
    with pytest.raises(PredictionValidationError) as info:
        R.build_calibration([], **kwargs)
    assert str(info.value).startswith(message)


def test_empty_report():
    r = R.build_calibration([unreadable("u")], min_n=1)
    assert (r.n, r.unreadable, r.settlement_rate, r.majority_class_rate) == (0, 1, 0.0, 0.0)
    assert len(r.buckets) == 11 and r.buckets[-1].stratum is R.ConfidenceStratum.UNSTATED
    assert r.strata_below_floor == 11 and r.settled_mass_below_floor == 0 and r.set_level_rate == I
    assert [b.lower for b in r.buckets[:3]] == [0.0, 0.1, 0.2] and r.buckets[9].upper == 1.0


@pytest.mark.parametrize("conf,band", [(0.0, 0), (0.1, 1), (0.35, 3), (0.95, 9), (1.0, 9),
                                       (math.nextafter(0.9, 0), 8)])
def test_band_rule(conf, band):
    assert R._stratum_index(conf, 10) == band
    r = R.build_calibration([view("a", conf=conf)], min_n=1)
    assert r.buckets[band].n == 1


def test_buckets_hold_the_floor_against_reference_classes():
    rows = [view(f"c{i}", conf=0.85, rclass="a") for i in range(5)]
    b = R.build_calibration(rows, min_n=2).buckets[8]
    assert (b.correct, b.distinct_reference_classes, b.rate) == (5, 1, I)
    rows = [view("a", conf=0.85, rclass="a"), view("b", conf=0.85, rclass="b", verdict=V.INCORRECT),
            view("c", conf=0.85, rclass="b", verdict=V.INCORRECT), view("p", conf=0.85, verdict=V.PARTIAL),
            view("q", conf=0.85, status=S.PENDING, verdict=V.UNKNOWN, error=1.5),
            view("e", conf=0.85, verdict=V.INCORRECT, error=-0.5, rclass="a")]
    b = R.build_calibration(rows, min_n=2).buckets[8]
    assert (b.n, b.settled, b.partial, b.distinct_reference_classes, b.rate) == (6, 5, 1, 2, 0.25)
    assert (b.error_mean, b.error_n) == (0.5, 2)
    assert R._mean([1e308, 1e308]) == 1e308 and R._mean([]) is None


@pytest.mark.parametrize("values, error, words", [
    (["x"], TypeError, "an item of values must be a number, not str"),
    ([1.0, None], TypeError, "an item of values must be a number, not NoneType"),
    ([10 ** 400], OverflowError, "an item of values is too large to convert to float"),
    ([0.5, True], TypeError, r"an item of values must be a number, not bool \(True\)"),
])
def test_mean_refuses_items_that_are_not_numbers(values, error, words):
    with pytest.raises(error, match=words):
        R._mean(values)


def test_report_totals():
    rows = [view("a", rclass="x"), view("b", verdict=V.INCORRECT), view("c", status=S.ABANDONED, verdict=V.UNKNOWN),
            view("d", status=S.OVERDUE, verdict=V.UNKNOWN), unreadable("u")]
    r = R.build_calibration(rows, min_n=1, bucket_count=1)
    assert (r.n, r.unreadable, r.settled, r.abandoned, r.correct, r.incorrect) == (4, 1, 2, 1, 1, 1)
    assert (r.settlement_rate, r.abandonment_rate, r.majority_class_rate) == (0.5, 0.25, 0.5)
    assert r.distinct_reference_classes == 2 and len(r.buckets) == 2 and r.min_n == 1


@pytest.mark.parametrize("members,outcome", [
    ([dict(), dict(status=S.PENDING, verdict=V.UNKNOWN)], None),
    ([dict(), dict(status=S.ABANDONED, verdict=V.UNKNOWN)], "hit"),
    ([dict(verdict=V.INCORRECT), dict(verdict=V.INCORRECT)], "miss"),
    ([dict(verdict=V.INCORRECT), dict(verdict=V.PARTIAL)], None),
    ([dict(verdict=V.PARTIAL), dict()], "hit"),
    ([dict(status=S.ABANDONED, verdict=V.UNKNOWN)] * 2, None)])
def test_set_level(members, outcome):
    rows = [view(f"p{i}", hset="H", **kw) for i, kw in enumerate(members)]
    rate, distinct, scored = R._set_level(rows, [], floor=1)
    assert distinct == 1 and scored == (0 if outcome is None else 1)
    assert rate == {None: I, "hit": 1.0, "miss": 0.0}[outcome]
    assert R._set_level(rows, [unreadable("u", hset="H")], floor=1)[2] == 0


def test_audit():
    rows = [view("B", status=S.OVERDUE, verdict=V.UNKNOWN, evidence=3, unusable=3), view("A", status=S.OVERDUE,
            verdict=V.UNKNOWN, evidence=0), view("B", status=S.OVERDUE, verdict=V.UNKNOWN, evidence=3, unusable=2),
            view("s", self_observed=True), unreadable("u")]
    a = R.build_audit(rows, trust_gate_armed=False)
    assert (a.overdue, a.only_unusable_evidence, a.self_observed, a.unreadable) == (("B", "A", "B"), ("B",), ("s",),
                                                                                     ("u",))
    assert a.opposition_flagged is ContradictionVerdict.NOT_EVALUATED and a.trust_gate_armed is False
    for verdict, text in ((ContradictionVerdict.OPPOSED, "'opposed'"), (ContradictionVerdict.PASSED, "'passed'")):
        with pytest.raises(PredictionValidationError, match=f"^opposition_flagged is {text}"):
            R.PredictionAuditReport(True, (), (), (), verdict, ())
    R.PredictionAuditReport(True, (), (), (), (), ())


def test_cross_tenant_rows_are_counted_not_mixed():
    # reports work on what they are handed; the lesson tests cover namespace filtering
    rows = [view("a", tenant="t1"), view("a", tenant="t2", verdict=V.INCORRECT)]
    r = R.build_calibration(rows, min_n=1)
    assert r.correct == 1 and r.incorrect == 1
