import logging
from typing import Any, Mapping, TypeVar

from quarlo.memory.types import LifecycleState

_R = TypeVar("_R")

TRUST_THRESHOLD_KEYS: tuple[str, str]
TRUST_GATE_STAMP: str
_WARNED_SUPPLIED_STAMP: set[tuple[str, bool]]
logger: logging.Logger

def gate_is_armed(thresholds: Mapping[str, float | None] | None) -> bool: ...
def _stamp(record: Any, armed: bool) -> bool: ...
def discard_supplied_stamp(record: Any) -> bool: ...
def report_supplied_stamp(record: Any, armed: bool, previous_metadata: Any = None, *, route: str = "store()") -> None: ...
def apply_trust_gate(record: _R, thresholds: Mapping[str, float | None] | None,
                     previous_lifecycle: LifecycleState | None = None) -> _R: ...

__all__ = ["TRUST_GATE_STAMP", "TRUST_THRESHOLD_KEYS", "apply_trust_gate", "discard_supplied_stamp",
           "gate_is_armed", "report_supplied_stamp"]
