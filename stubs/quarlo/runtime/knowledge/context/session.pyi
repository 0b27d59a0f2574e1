import abc
import datetime
from typing import Any

class RetrievalHistoryEntry:
    query: str
    chunk_ids: list[str]
    sources: list[str]
    strategy: str
    tokens_used: int
    timestamp: datetime.datetime
    accepted: bool | None
    def __init__(
        self,
        query: str,
        chunk_ids: list[str],
        sources: list[str],
        strategy: str,
        tokens_used: int,
        timestamp: datetime.datetime = ...,
        accepted: bool | None = None,
    ) -> None: ...

class KnowledgeSessionState:
    total_tokens_used: int
    total_retrievals: int
    shown_chunks: set[str]
    accepted_chunks: set[str]
    rejected_chunks: set[str]
    visited_sources: set[str]
    def __init__(
        self,
        total_tokens_used: int = 0,
        total_retrievals: int = 0,
        shown_chunks: set[str] = ...,
        accepted_chunks: set[str] = ...,
        rejected_chunks: set[str] = ...,
        visited_sources: set[str] = ...,
    ) -> None: ...

class KnowledgeSession:
    def __init__(
        self, session_id: str, conversation_id: str | None = None, user_id: str | None = None, max_tokens: int = 4000
    ) -> None: ...
    @property
    def _session_id(self) -> str: ...
    @property
    def _conversation_id(self) -> str | None: ...
    @property
    def _user_id(self) -> str | None: ...
    @property
    def _max_tokens(self) -> int: ...
    @property
    def remaining_tokens(self) -> int: ...
    @property
    def state(self) -> KnowledgeSessionState: ...
    @property
    def history(self) -> list[RetrievalHistoryEntry]: ...
    async def track_retrieval(
        self, query: str, chunk_ids: list[str], sources: list[str], strategy: str, tokens_used: int
    ) -> None: ...
    async def mark_accepted(self, chunk_ids: list[str]) -> None: ...
    async def mark_rejected(self, chunk_ids: list[str]) -> None: ...
    def was_shown(self, chunk_id: str) -> bool: ...
    def should_exclude(self, chunk_id: str) -> bool: ...
    async def get_context_summary(self) -> dict[str, Any]: ...

class KnowledgeSessionManager(abc.ABC):
    @abc.abstractmethod
    async def create(
        self,
        session_id: str,
        *,
        conversation_id: str | None = None,
        user_id: str | None = None,
        max_tokens: int = 4000,
        tenant: str | None = None,
    ) -> KnowledgeSession: ...
    @abc.abstractmethod
    async def get(self, session_id: str, *, tenant: str | None = None) -> KnowledgeSession | None: ...
    @abc.abstractmethod
    async def close(self, session_id: str, *, tenant: str | None = None) -> None: ...

class InMemoryKnowledgeSessionManager(KnowledgeSessionManager):
    def __init__(self, *, max_sessions: int | None = 10000) -> None: ...
    @property
    def _sessions(self) -> dict[tuple[str, str], KnowledgeSession]: ...
    @property
    def max_sessions(self) -> int | None: ...
    async def create(
        self,
        session_id: str,
        *,
        conversation_id: str | None = None,
        user_id: str | None = None,
        max_tokens: int = 4000,
        tenant: str | None = None,
    ) -> KnowledgeSession: ...
    async def get(self, session_id: str, *, tenant: str | None = None) -> KnowledgeSession | None: ...
    async def close(self, session_id: str, *, tenant: str | None = None) -> None: ...

__all__ = ["InMemoryKnowledgeSessionManager", "KnowledgeSession", "KnowledgeSessionManager", "KnowledgeSessionState",
           "RetrievalHistoryEntry"]
