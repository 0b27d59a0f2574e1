import datetime as dt

import pytest

from quarlo.runtime.prediction import (
    BasisRef, ComparisonOutcome, Evidence, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind,
    PredictionStatus, Verdict)
from quarlo.runtime.prediction.derivation import derive_error_kind, derive_status, derive_verdict, highest_grade
from quarlo.runtime.prediction.errors import PredictionComparatorError, PredictionValidationError

T = dt.datetime(2026, 5, 1, 12)
H = T + dt.timedelta(hours=2)
F = Falsifier("exact", "up", None, ("m",))


def pred(abandoned=None):
    return Prediction("p", "t", "q", "h", F, (), (BasisRef("d", "1"),), None, T, H, T, "ann", "user",
                      abandoned_reason=abandoned)


def ev(seq, grade=EvidenceGrade.CONFIRMED, at=T, kind=PredictionErrorKind.UNKNOWN, source="m"):
    return Evidence(seq, grade, "obs", source, "", "up", at, at, 1.0, f"op{seq}", kind)


class Spy:
    name = "exact"

    def __init__(self, raises=None):
        self.calls = []
        self.raises = raises

    def decide(self, evidence, falsifier, window, now):
        self.calls.append(list(evidence))
        if self.raises:
            raise self.raises
        return ComparisonOutcome(Verdict.CORRECT)


def test_status_rules_in_order():
    assert derive_status(pred(), [], H) is PredictionStatus.PENDING
    assert derive_status(pred(), [], H + dt.timedelta(microseconds=1)) is PredictionStatus.OVERDUE
    late = ev(1, at=H)  # an event inside the window settles whenever it is recorded
    assert derive_status(pred(), [late], H + dt.timedelta(days=9)) is PredictionStatus.SETTLED
    assert derive_status(pred(), [ev(1, at=H + dt.timedelta(seconds=1))], H) is PredictionStatus.PENDING
    assert derive_status(pred("gone"), [late], H) is PredictionStatus.ABANDONED
    assert derive_status(pred(), [ev(1, source="x"), ev(2, EvidenceGrade.INFERRED)], H) is PredictionStatus.PENDING


def test_verdict_calls_the_comparator_with_settling_items_only():
    spy = Spy()
    out = derive_verdict(pred(), [ev(1, EvidenceGrade.INFERRED)], spy, H)
    assert out.verdict is Verdict.UNKNOWN and spy.calls == []
    rows = [ev(1, EvidenceGrade.INFERRED), ev(2), ev(3, source="x"), ev(4, EvidenceGrade.OBSERVED)]
    assert derive_verdict(pred("gone"), rows, spy, H).verdict is Verdict.CORRECT
    assert spy.calls == [[rows[1], rows[3]]]


def test_comparator_errors():
    with pytest.raises(PredictionComparatorError) as info:
        derive_verdict(pred(), [ev(1)], Spy(KeyError("boom")), H)
    assert str(info.value) == "comparator 'exact' (Spy) raised KeyError: 'boom'"
    assert isinstance(info.value.__cause__, KeyError)
    own = PredictionValidationError("mine")
    with pytest.raises(PredictionValidationError) as info:
        derive_verdict(pred(), [ev(1)], Spy(own), H)
    assert info.value is own
    with pytest.raises(KeyboardInterrupt):
        derive_verdict(pred(), [ev(1)], Spy(KeyboardInterrupt()), H)


def test_error_kind_and_highest_grade():
    rows = [ev(1, EvidenceGrade.OBSERVED, kind=PredictionErrorKind.OTHER),
            ev(2, kind=PredictionErrorKind.WRONG_ASSUMPTION), ev(3, EvidenceGrade.INFERRED,
                                                                kind=PredictionErrorKind.WRONG_EVIDENCE)]
    p = pred()
    assert derive_error_kind(rows, p.falsifier, p.window) is PredictionErrorKind.WRONG_ASSUMPTION
    assert highest_grade(rows, p.falsifier, p.window) is EvidenceGrade.OBSERVED
    assert highest_grade(rows[2:], p.falsifier, p.window) is EvidenceGrade.INFERRED
    assert highest_grade([ev(1, source="x")], p.falsifier, p.window) is EvidenceGrade.UNKNOWN
    assert derive_error_kind([], p.falsifier, p.window) is PredictionErrorKind.UNKNOWN
