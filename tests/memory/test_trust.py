"""The trust gate: arming, quarantine, flagging, release and the stamp it owns."""
import datetime as dt
import logging

import pytest

from quarlo.memory import trust
from quarlo.memory.record import MemoryRecord
from quarlo.memory.trust import apply_trust_gate, discard_supplied_stamp, gate_is_armed, report_supplied_stamp
from quarlo.memory.types import LifecycleState, MemoryType

NOW = dt.datetime(2025, 1, 1)
Q, C, U = LifecycleState.QUARANTINED, LifecycleState.CREATED, LifecycleState.UPDATED


def make(confidence=0.5, lifecycle=C, needs_review=False, metadata=None):
    return MemoryRecord(id="m", content="c", memory_type=MemoryType.FACT, tenant="t", version=1,
                        metadata={} if metadata is None else metadata, created_at=NOW, updated_at=NOW,
                        confidence_score=confidence, lifecycle=lifecycle, needs_review=needs_review)


@pytest.mark.parametrize("thresholds, armed", [
    (None, False), ({}, False), ({"flag": None, "quarantine": None}, False), ({"other": 0.5}, False),
    ({"flag": 0.0}, True), ({"quarantine": 0.4}, True)])
def test_gate_is_armed(thresholds, armed):
    assert gate_is_armed(thresholds) is armed


def test_disarmed_gate_removes_the_stamp_and_nothing_else():
    meta = {"a": 1, "trust_gate_armed": "yes", "b": 2}
    rec = make(confidence=0.0, metadata=meta, needs_review=True)
    assert apply_trust_gate(rec, None) is rec
    assert list(rec.metadata.items()) == [("a", 1), ("b", 2)]
    assert (rec.lifecycle, rec.needs_review) == (C, True)
    assert meta["trust_gate_armed"] == "yes"


def test_armed_gate_writes_its_stamp_last_on_a_new_dict():
    meta = {"a": 1, "trust_gate_armed": False, "b": 2}
    rec = make(confidence=0.9, metadata=meta)
    apply_trust_gate(rec, {"flag": 0.5})
    assert list(rec.metadata.items()) == [("a", 1), ("b", 2), ("trust_gate_armed", True)]
    assert meta["trust_gate_armed"] is False


@pytest.mark.parametrize("thresholds, confidence, lifecycle, previous, expected", [
    ({"flag": 0.6, "quarantine": 0.4}, 0.3, C, None, (Q, True)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.4, C, None, (C, True)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.6, C, None, (C, False)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.6, U, Q, (U, False)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.7, U, Q, (U, False)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.7, Q, None, (U, False)),
    ({"flag": 0.6, "quarantine": 0.4}, 0.5, Q, None, (Q, True)),
    ({"flag": 0.2, "quarantine": 0.5}, 0.3, C, None, (Q, True)),
    ({"flag": 0.6}, 0.6, U, Q, (U, False)),
])
def test_thresholds(thresholds, confidence, lifecycle, previous, expected):
    rec = make(confidence=confidence, lifecycle=lifecycle, needs_review=lifecycle == Q)
    apply_trust_gate(rec, thresholds, previous)
    assert (rec.lifecycle, rec.needs_review) == expected


def test_flag_is_never_cleared_for_a_record_that_was_not_quarantined():
    rec = make(confidence=0.9, needs_review=True)
    apply_trust_gate(rec, {"flag": 0.6, "quarantine": 0.4})
    assert rec.needs_review is True and rec.lifecycle == C


def test_record_without_metadata_still_gets_the_thresholds():
    rec = make(confidence=0.1)
    rec.metadata = None
    apply_trust_gate(rec, {"quarantine": 0.5})
    assert rec.metadata is None and rec.lifecycle == Q


def test_unreadable_confidence_reaches_the_caller_after_the_stamp():
    rec = make(metadata={"x": 1})
    rec.confidence_score = "high"
    with pytest.raises(TypeError):
        apply_trust_gate(rec, {"flag": 0.5})
    assert rec.metadata == {"x": 1, "trust_gate_armed": True} and rec.needs_review is False


def test_discard_supplied_stamp():
    rec = make(metadata={"a": 1})
    old = rec.metadata
    assert discard_supplied_stamp(rec) is False
    assert rec.metadata == {"a": 1} and rec.metadata is not old
    rec.metadata["trust_gate_armed"] = True
    assert discard_supplied_stamp(rec) is True and "trust_gate_armed" not in rec.metadata


def test_report_supplied_stamp_once_per_route_and_state(caplog):
    caplog.set_level(logging.WARNING, logger="quarlo.memory.trust")
    trust._WARNED_SUPPLIED_STAMP.clear()
    report_supplied_stamp(make(), True)
    report_supplied_stamp(make(metadata={"trust_gate_armed": True}), True, {"trust_gate_armed": True})
    assert caplog.records == []
    supplied = make(metadata={"trust_gate_armed": True})
    report_supplied_stamp(supplied, True)
    report_supplied_stamp(supplied, True)
    report_supplied_stamp(supplied, False)
    report_supplied_stamp(supplied, False, route="update()")
    messages = [r.getMessage() for r in caplog.records]
    assert messages == [
        "metadata['trust_gate_armed'] was supplied to store() by the caller and has been overwritten with the gate's "
        "own result: this key is written by the trust gate and read as a record's standing, so a caller-supplied "
        "value is never honoured. Reported once per process per route.",
        messages[1], messages[2]]
    assert "store() by the caller and has been removed" in messages[1]
    assert "update() by the caller and has been removed" in messages[2]
    assert supplied.metadata == {"trust_gate_armed": True}
    with pytest.raises(TypeError):
        report_supplied_stamp(supplied, True, None, "store()")  # route is keyword-only
