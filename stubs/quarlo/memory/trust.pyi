"""The trust gate: review marks, quarantine and release by confidence, and the gate's own metadata stamp."""
import logging
from typing import Any, Mapping, TypeVar

from quarlo.memory.types import LifecycleState

_R = TypeVar("_R")

TRUST_THRESHOLD_KEYS: tuple[str, str]
TRUST_GATE_STAMP: str
_WARNED_SUPPLIED_STAMP: set[tuple[str, bool]]
logger: logging.Logger

def gate_is_armed(thresholds: Mapping[str, float | None] | None) -> bool:
    """Whether `thresholds` sets "flag" or "quarantine" to a value other than None."""
def _stamp(record: Any, armed: bool) -> bool: ...
def discard_supplied_stamp(record: Any) -> bool:
    """Removes the stamp from the record's metadata (as a new dict); returns whether it was there."""
def report_supplied_stamp(record: Any, armed: bool, previous_metadata: Any = None, *, route: str = "store()") -> None:
    """Warns once per process per (route, armed) that a caller supplied the stamp, unless the stored version (`previous_metadata`) already held it. Changes nothing."""
def apply_trust_gate(record: _R, thresholds: Mapping[str, float | None] | None,
                     previous_lifecycle: LifecycleState | None = None) -> _R:
    """Runs the gate on `record` in place and returns it: the stamp is rewritten; when armed, confidence below "quarantine" quarantines and marks for review, below "flag" marks for review, and otherwise a record that was quarantined (now or before, `previous_lifecycle`) is released to UPDATED with the mark cleared."""

__all__ = ["TRUST_GATE_STAMP", "TRUST_THRESHOLD_KEYS", "apply_trust_gate", "discard_supplied_stamp",
           "gate_is_armed", "report_supplied_stamp"]
