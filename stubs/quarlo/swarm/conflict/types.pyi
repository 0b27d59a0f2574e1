from typing import Any

class ConflictContext:
    conflict_id: str
    parties: list[str]
    strategy: str
    metadata: dict[str, Any]
    def __init__(self, conflict_id: str = '', parties: list[str] = ..., strategy: str = 'priority', metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['ConflictContext']
