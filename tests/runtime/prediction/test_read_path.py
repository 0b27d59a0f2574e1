import datetime as dt

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionValidationError

T = dt.datetime(2026, 6, 1, 9, 0)
FALS = c.Falsifier("exact", "up", None, ("m",))


def prediction_row(**over):
    row = dict(id="p", tenant="t", question="q", hypothesis="h", falsifier=FALS, assumptions=(), basis=(),
               stated_confidence=None, opens_at=T, horizon_at=T - dt.timedelta(days=1), created_at=T, created_by="",
               origin="robot", reference_class=None, hypothesis_set=None, prior_at_creation=None,
               abandoned_reason=None)
    row.update(over)
    return row


def evidence_row(**over):
    row = dict(seq=1, grade=c.EvidenceGrade.OBSERVED, observer="", source_type="", source_id="", content="",
               observed_at=T, event_at=T + dt.timedelta(hours=1), confidence=0.5, operation_id="",
               error_kind=c.PredictionErrorKind.UNKNOWN)
    row.update(over)
    return row


def refused(fn, *args, **kwargs):
    with pytest.raises(PredictionValidationError) as info:
        fn(*args, **kwargs)
    return str(info.value)


def test_rebuild_hands_back_the_very_objects_and_skips_construction_rules():
    row = prediction_row(assumptions=["kept as a list"])
    p = c.rebuild_prediction(**row)
    assert type(p) is c.Prediction
    for name, value in row.items():
        assert getattr(p, name) is value
    e = c.rebuild_evidence(**evidence_row())
    assert e.event_at > e.observed_at and e.observer == ""


@pytest.mark.parametrize(
    "over, start",
    [
        (dict(stated_confidence=2, falsifier=None), "stored prediction.stated_confidence is 2, outside [0.0, 1.0]: "),
        (dict(stated_confidence=True), "prediction.stated_confidence is a bool (True), not a number"),
        (dict(opens_at="2026"), "stored prediction.opens_at is a str ('2026'), not a datetime: every 7.6 rule"),
        (dict(reference_class=""), "prediction.reference_class is the empty string"),
        (dict(abandoned_reason=""), "stored prediction.abandoned_reason is '': `derive_status` decides ABANDONED"),
        (dict(abandoned_reason=3), "stored prediction.abandoned_reason is 3: "),
        (dict(falsifier={"comparator": "exact"}), "stored prediction.falsifier is a dict ("),
        (dict(created_at=T.replace(tzinfo=dt.timezone.utc)), "timezone-aware and naive datetimes cannot be compared"),
    ],
)
def test_prediction_gates(over, start):
    assert refused(c.rebuild_prediction, **prediction_row(**over)).startswith(start)


def test_prediction_gate_edges_pass():
    c.rebuild_prediction(**prediction_row(stated_confidence=0.0, abandoned_reason="  "))
    c.rebuild_prediction(**prediction_row(stated_confidence=1))


@pytest.mark.parametrize(
    "over, start",
    [
        (dict(grade="observed"), "stored evidence.grade is a str ('observed'), not a EvidenceGrade: it is looked up by "
                                 "IDENTITY"),
        (dict(error_kind="other"), "stored evidence.error_kind is a str ('other'), not a PredictionErrorKind"),
        (dict(seq=True), "evidence.seq is a bool (True), not an int"),
        (dict(confidence=None), "stored evidence.confidence is None, and this field has no ABSENT reading: "),
        (dict(confidence=1.5), "stored evidence.confidence is 1.5, outside [0.0, 1.0]: `_stratum_index`"),
        (dict(confidence=-0.1), "stored evidence.confidence is -0.1, outside"),
        (dict(confidence=float("nan")), "evidence.confidence nan is not finite"),
    ],
)
def test_evidence_gates(over, start):
    assert refused(c.rebuild_evidence, **evidence_row(**over)).startswith(start)


def test_missing_and_unexpected_names():
    row = evidence_row()
    del row["confidence"]
    with pytest.raises(KeyError):
        c.rebuild_evidence(**row)
    row = evidence_row()
    del row["observer"]
    assert refused(c.rebuild_evidence, **row).startswith(
        "cannot hydrate Evidence: missing ['observer'] and unexpected []. Hydration is TOTAL")
    assert refused(c.hydrate_prior, stated=None, calibrated=None, basis="x").startswith(
        "cannot hydrate CalibratedPrior: missing ['n_settled'] and unexpected []")
    assert refused(c.hydrate_evidence, prediction_id="p", **evidence_row()).startswith(
        "cannot hydrate Evidence: missing [] and unexpected ['prediction_id']")
    prior = c.hydrate_prior(stated=7, calibrated=None, basis="unknown-basis", n_settled=-3)
    assert (prior.stated, prior.basis, prior.n_settled) == (7, "unknown-basis", -3)


def test_member_conversions():
    G = c.EvidenceGrade
    assert c.require_stored_member(G, "observed", column="grade") is G.OBSERVED
    assert c.require_stored_member(G, G.INFERRED, column="grade") is G.INFERRED
    for bad in ("seen", 2):
        message = refused(c.require_stored_member, G, bad, column="grade")
        assert message.startswith(f"stored grade is {bad!r}, which is not a EvidenceGrade; this build knows "
                                  "['unknown', 'inferred', 'observed', 'confirmed']. The row cannot be reconstructed")
    assert c.hydrate_member(c.PredictionOrigin, "user") is c.PredictionOrigin.USER
    assert c.hydrate_member(c.PredictionOrigin, "robot") == "robot"
    assert c.hydrate_member(c.PredictionOrigin, None) is None


def test_partition_tables():
    gated, carried = c.stored_field_partition(c.Prediction)
    assert (len(gated), len(carried)) == (8, 9) and list(gated)[0] == "stated_confidence"
    assert carried["origin"].startswith("carried and never compared -- see `hydrate_member`")
    gated.clear()
    assert len(c.stored_field_partition(c.Prediction)[0]) == 8
    assert [len(t) for t in c.stored_field_partition(c.Evidence)] == [6, 5]
    with pytest.raises(KeyError):
        c.stored_field_partition(c.CalibratedPrior)


def test_partition_check_names_every_fault():
    gated = dict(c._EVIDENCE_GATED)
    carried = dict(c._EVIDENCE_CARRIED)
    del carried["observer"]
    carried["seq"] = "twice"
    carried["ghost"] = "not a field"
    message = refused(c._require_total_partition, c.Evidence, gated, carried)
    assert message.startswith("Evidence fields are not classified for the read path: unclassified ['observer'], "
                              "unknown ['ghost'], on both sides ['seq']. Every field is GATED")
    c._require_total_partition(c.Prediction, c._PREDICTION_GATED, c._PREDICTION_CARRIED)
