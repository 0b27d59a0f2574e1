"""SessionContext: what a collaboration session shares with its members."""
from typing import Any

class SessionContext:
    """A collaboration session's id, members and shared metadata."""
    session_id: str
    participants: list[str]
    metadata: dict[str, Any]
    def __init__(self, session_id: str = '', participants: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['SessionContext']
