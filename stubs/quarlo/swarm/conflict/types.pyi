"""ConflictContext: a conflict's id, parties, strategy name and metadata."""
from typing import Any

class ConflictContext:
    """A conflict's id, parties, strategy name and metadata."""
    conflict_id: str
    parties: list[str]
    strategy: str
    metadata: dict[str, Any]
    def __init__(self, conflict_id: str = '', parties: list[str] = ..., strategy: str = 'priority', metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['ConflictContext']
