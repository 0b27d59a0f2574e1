"""The source lifecycle: KnowledgeSourceState, the allowed moves, and the check that refuses the others."""
import enum
from collections.abc import Mapping

from quarlo.runtime.knowledge.errors import KnowledgeError

class KnowledgeSourceState(enum.StrEnum):
    """The states a knowledge source passes through; members equal their text values."""
    PENDING = "pending"
    INDEXING = "indexing"
    READY = "ready"
    FAILED = "failed"
    ARCHIVED = "archived"
    DELETED = "deleted"

_VALID_TRANSITIONS: Mapping[KnowledgeSourceState, frozenset[KnowledgeSourceState]]

class InvalidStateTransitionError(KnowledgeError):
    """A knowledge source may not move from `from_state` to `to_state` (code INVALID_STATE_TRANSITION)."""
    def __init__(self, from_state: str, to_state: str) -> None: ...

def validate_state_transition(from_state: KnowledgeSourceState, to_state: KnowledgeSourceState) -> None:
    """Returns when a source may move from `from_state` to `to_state` (KnowledgeSourceState members);
    raises InvalidStateTransitionError with the two states' text values otherwise."""

__all__ = ["KnowledgeSourceState", "InvalidStateTransitionError", "validate_state_transition"]
