from collections.abc import Callable
from datetime import datetime

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["ScoringCandidate"]

class ScoringCandidate:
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
    def memory_type(self) -> MemoryType: ...
