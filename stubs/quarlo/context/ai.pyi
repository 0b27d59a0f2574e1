"""Light context records: knowledge chunks and sources, memory items, the session, and an AIContext of a query with optional parts."""
from typing import Any

__all__ = ["KnowledgeContext", "MemoryContext", "SessionContext", "AIContext"]

class KnowledgeContext:
    """Knowledge chunks with their sources."""
    chunks: list[Any]
    sources: list[str]
    def __init__(self, chunks: list[Any] = ..., sources: list[str] = ...) -> None: ...

class MemoryContext:
    """Memory items of a session."""
    items: list[Any]
    session_id: str | None
    def __init__(self, items: list[Any] = ..., session_id: str | None = None) -> None: ...

class SessionContext:
    """Who the session belongs to."""
    session_id: str
    user_id: str | None
    metadata: dict[str, Any]
    def __init__(self, session_id: str, user_id: str | None = None, metadata: dict[str, Any] = ...) -> None: ...

class AIContext:
    """A query with its optional knowledge, memory and session parts."""
    query: str
    knowledge: KnowledgeContext | None
    memory: MemoryContext | None
    session: SessionContext | None
    metadata: dict[str, Any]
    def __init__(
        self, query: str, knowledge: KnowledgeContext | None = None, memory: MemoryContext | None = None,
        session: SessionContext | None = None, metadata: dict[str, Any] = ...,
    ) -> None: ...
