"""The scoring candidate: id, content, type, creation time and importance, with a record builder."""
from collections.abc import Callable
from datetime import datetime

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["ScoringCandidate"]

class ScoringCandidate:
    """The light form of a memory while candidates are scored: id, content, type, created_at and importance_score, and _hydrate, a callable that builds the full MemoryRecord. Arguments by name only. Equality and hash are by identity. Nothing is validated or converted: importance_score is kept as given."""
    id: str
    content: str
    type: MemoryType
    created_at: datetime
    importance_score: float
    _hydrate: Callable[[], MemoryRecord]
    def __init__(
        self, *, id: str, content: str, type: MemoryType, created_at: datetime, importance_score: float,
        hydrate: Callable[[], MemoryRecord],
    ) -> None: ...
    @property
    def memory_type(self) -> MemoryType:
        """The memory type, as a MemoryRecord names it: the object in `type`."""
