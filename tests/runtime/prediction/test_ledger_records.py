import dataclasses
import datetime as dt

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionValidationError

UTC = dt.timezone.utc
T0 = dt.datetime(2026, 1, 1, tzinfo=UTC)
SEC = dt.timedelta(seconds=1)


def evidence(**over):
    fields = dict(seq=1, grade="observed", observer="ann", source_type="monitoring", source_id="", content="",
                  observed_at=T0, event_at=T0, confidence=1, operation_id="op-1")
    fields.update(over)
    return c.Evidence(**fields)


def prediction(**over):
    fields = dict(
        id="", tenant="", question="", hypothesis="",
        falsifier=c.Falsifier("exact", "up", None, ("monitoring",)),
        assumptions=[], basis=[c.BasisRef("doc", "1")], stated_confidence=1,
        opens_at=T0 - SEC, horizon_at=T0 + SEC, created_at=T0, created_by="ann", origin="user",
    )
    fields.update(over)
    return c.Prediction(**fields)


def refusal(build, **over):
    with pytest.raises(PredictionValidationError) as info:
        build(**over)
    return str(info.value)


def test_evidence_normalises_its_fields():
    e = evidence()
    assert e.grade is c.EvidenceGrade.OBSERVED and e.error_kind is c.PredictionErrorKind.UNKNOWN
    assert e.confidence == 1.0 and type(e.confidence) is float
    assert evidence(confidence=-0.0).confidence == 0.0 and str(evidence(confidence=-0.0).confidence) == "-0.0"
    assert e == evidence() and hash(e) == hash(evidence()) and e != evidence(seq=2)
    assert evidence(observer=" ", source_type=" ", operation_id=" ").observer == " "
    with pytest.raises(dataclasses.FrozenInstanceError):
        e.seq = 3


@pytest.mark.parametrize(
    "over, start",
    [
        (dict(grade="bogus", seq="x"), "evidence.grade is 'bogus', which is not a EvidenceGrade"),
        (dict(error_kind="bogus", observer=""), "evidence.error_kind is 'bogus', which is not a PredictionErrorKind"),
        (dict(seq=True), "evidence.seq is a bool (True), not an int"),
        (dict(observer=""), "evidence.observer must be non-empty"),
        (dict(observer=5), "evidence.observer is a int (5), not a string"),
        (dict(source_type=""), "evidence.source_type must be non-empty: it is matched against"),
        (dict(operation_id=""), "evidence.operation_id must be non-empty: only the caller knows"),
        (dict(confidence=1.5), "evidence.confidence 1.5 outside [0.0, 1.0]"),
        (dict(confidence=-0.1), "evidence.confidence -0.1 outside [0.0, 1.0]"),
        (dict(confidence=True), "evidence.confidence is a bool (True), not a number"),
        (dict(confidence=float("nan")), "evidence.confidence nan is not finite"),
        (dict(confidence=2, event_at=T0.replace(tzinfo=None)), "evidence.confidence 2 outside"),
        (dict(event_at=T0.replace(tzinfo=None)),
         "timezone-aware and naive datetimes cannot be compared, so no rule in 7.6 can be applied to this mix: "
         "evidence.event_at is naive, evidence.observed_at is aware"),
        (dict(event_at=T0 + dt.timedelta(microseconds=1)),
         "evidence.event_at (datetime.datetime(2026, 1, 1, 0, 0, 0, 1, tzinfo=datetime.timezone.utc)) is later than "
         "evidence.observed_at (datetime.datetime(2026, 1, 1, 0, 0, tzinfo=datetime.timezone.utc)): observed_at is "
         "stamped from the runtime's clock"),
    ],
)
def test_evidence_refusals_in_step_order(over, start):
    assert refusal(evidence, **over).startswith(start)


def test_basis_ref_and_window():
    assert c.BasisRef(" ", " ").source_id == " "
    assert refusal(lambda **k: c.BasisRef("", "1")).startswith("basis_ref.source_type must be non-empty")
    assert refusal(lambda **k: c.BasisRef("doc", "")).startswith("basis_ref.source_id must be non-empty")
    assert refusal(lambda **k: c.BasisRef(1, "")).startswith("basis_ref.source_type is a int (1), not a string")
    w = c.Window(1, 2)  # no check of its own
    assert w == c.Window(opens_at=1, horizon_at=2) and hash(w) == hash(c.Window(1, 2))


def test_prediction_normalises_and_derives_its_window():
    p = prediction()
    assert p.basis == (c.BasisRef("doc", "1"),) and type(p.basis) is tuple and p.assumptions == ()
    assert p.stated_confidence == 1.0 and type(p.stated_confidence) is float
    assert p.origin is c.PredictionOrigin.USER and p.abandoned_reason is None
    assert p.window == c.Window(T0 - SEC, T0 + SEC) and p.window is not p.window
    assert p == prediction() and hash(p) == hash(prediction())
    assert prediction(opens_at=T0 + SEC).window.opens_at == T0 + SEC


@pytest.mark.parametrize(
    "over, start",
    [
        (dict(created_by=""), "prediction.created_by must be non-empty"),
        (dict(id=1), "prediction.id is a int (1), not a string"),
        (dict(stated_confidence=1.5, basis=()), "stated_confidence 1.5 outside [0.0, 1.0]"),
        (dict(stated_confidence=True), "prediction.stated_confidence is a bool (True), not a number"),
        (dict(prior_at_creation={"stated": None}), "prediction.prior_at_creation is a dict ({'stated': None}), not a"),
        (dict(reference_class=""), "prediction.reference_class is the empty string"),
        (dict(origin="robot"), "prediction.origin is 'robot', which is not a PredictionOrigin"),
        (dict(created_at=T0.replace(tzinfo=None)), "timezone-aware and naive datetimes cannot be compared"),
        (dict(opens_at=T0 - 2 * SEC, horizon_at=T0 - 3 * SEC), "horizon_at precedes opens_at: the window is empty"),
        (dict(horizon_at=T0), "horizon_at (datetime.datetime(2026, 1, 1, 0, 0, tzinfo=datetime.timezone.utc)) is "
                              "not after created_at (datetime.datetime(2026, 1, 1, 0, 0, "
                              "tzinfo=datetime.timezone.utc)): a prediction whose horizon"),
        (dict(falsifier={"comparator": "exact"}), "prediction.falsifier is a dict ({'comparator': 'exact'}), not a "
                                                  "Falsifier"),
        (dict(abandoned_reason="  "), "prediction.abandoned_reason is '  ', which carries no reason"),
        (dict(basis="abc"), "prediction.basis is a string ('abc'), not a sequence of BasisRef: it would iterate to 3 "
                            "single characters"),
        (dict(basis={c.BasisRef("a", "b")}), "prediction.basis is a set ("),
        (dict(basis=()), "prediction.basis is empty"),
        (dict(basis=[("doc", "1")]), "prediction.basis member ('doc', '1') is a tuple, not a BasisRef"),
        (dict(assumptions="ab"), "prediction.assumptions is a string ('ab'), not a sequence of assumptions: a durable "
                                 "store round-trips it to ('a', 'b'), one assumption per character"),
        (dict(assumptions=iter(())), "prediction.assumptions is a tuple_iterator ("),
        (dict(assumptions=("a", 1)), "prediction.assumptions member 1 is a int, not a string"),
    ],
)
def test_prediction_refusals_in_step_order(over, start):
    assert refusal(prediction, **over).startswith(start)


def test_prediction_accepts_its_edges():
    assert prediction(opens_at=T0 + SEC, horizon_at=T0 + SEC).horizon_at == T0 + SEC
    assert prediction(stated_confidence=None).stated_confidence is None
    assert prediction(basis=[c.BasisRef("a", "b")] * 2).basis == (c.BasisRef("a", "b"),) * 2


def test_stamp_abandoned():
    p = prediction()
    with pytest.raises(PredictionValidationError, match=r"^abandon\(\) reason is '  ', which carries no reason"):
        c.stamp_abandoned(p, "  ")
    assert p.abandoned_reason is None
    q = c.stamp_abandoned(p, " gone ")
    assert q.abandoned_reason == " gone " and p.abandoned_reason is None
    assert dataclasses.replace is not None and q.window == p.window
    assert [getattr(q, f) for f in q.__match_args__[:-1]] == [getattr(p, f) for f in p.__match_args__[:-1]]
    assert c.stamp_abandoned(q, "again").abandoned_reason == "again"
