import enum
from collections.abc import Mapping

from quarlo.runtime.knowledge.errors import KnowledgeError

class KnowledgeSourceState(enum.StrEnum):
    PENDING = "pending"
    INDEXING = "indexing"
    READY = "ready"
    FAILED = "failed"
    ARCHIVED = "archived"
    DELETED = "deleted"

_VALID_TRANSITIONS: Mapping[KnowledgeSourceState, frozenset[KnowledgeSourceState]]

class InvalidStateTransitionError(KnowledgeError):
    def __init__(self, from_state: str, to_state: str) -> None: ...

def validate_state_transition(from_state: KnowledgeSourceState, to_state: KnowledgeSourceState) -> None: ...

__all__ = ["KnowledgeSourceState", "InvalidStateTransitionError", "validate_state_transition"]
