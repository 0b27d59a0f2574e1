"""Knowledge sessions: RetrievalHistoryEntry, KnowledgeSessionState, KnowledgeSession,
KnowledgeSessionManager and InMemoryKnowledgeSessionManager."""
import abc
import datetime
from typing import Any

class RetrievalHistoryEntry:
    """One recorded retrieval of a session: query, chunk ids, sources, strategy, tokens, the local time it was recorded (no time zone) and an `accepted` flag for the application."""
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
    """The running totals of one session: tokens used, retrievals, and the sets of chunk ids shown, accepted and rejected and of source ids visited."""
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
    """How one application session used the knowledge base: chunks shown, accepted and rejected, sources visited, tokens spent against its own budget, and one history entry per recorded retrieval. Nothing is validated but a NaN max_tokens (ValueError); nothing is ever removed."""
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
    def remaining_tokens(self) -> int:
        """The budget minus the tokens recorded so far, never below 0."""
    @property
    def state(self) -> KnowledgeSessionState:
        """The session's own KnowledgeSessionState (not a copy)."""
    @property
    def history(self) -> list[RetrievalHistoryEntry]:
        """A new list of the session's history entries, oldest first (the entries are the session's own)."""
    async def track_retrieval(
        self, query: str, chunk_ids: list[str], sources: list[str], strategy: str, tokens_used: int
    ) -> None:
        """Records one retrieval: adds the tokens and one retrieval to the totals, the chunk ids to the shown set, the sources to the visited set, and appends a history entry. Nothing is checked against the budget."""
    async def mark_accepted(self, chunk_ids: list[str]) -> None:
        """Adds the ids to the accepted set."""
    async def mark_rejected(self, chunk_ids: list[str]) -> None:
        """Adds the ids to the rejected set."""
    def was_shown(self, chunk_id: str) -> bool:
        """Whether the chunk id was shown in a recorded retrieval."""
    def should_exclude(self, chunk_id: str) -> bool:
        """Whether a later context should leave the chunk out: it was rejected, or it was shown already."""
    async def get_context_summary(self) -> dict[str, Any]:
        """A new dict: session_id, total_tokens_used, total_retrievals, the numbers of shown, accepted and rejected chunk ids, and the visited source ids as a list (in no defined order)."""

class KnowledgeSessionManager(abc.ABC):
    """Creates, finds and closes knowledge sessions by tenant and id."""
    @abc.abstractmethod
    async def create(
        self,
        session_id: str,
        *,
        conversation_id: str | None = None,
        user_id: str | None = None,
        max_tokens: int = 4000,
        tenant: str | None = None,
    ) -> KnowledgeSession:
        """A new session stored under `session_id` in the tenant's namespace."""
    @abc.abstractmethod
    async def get(self, session_id: str, *, tenant: str | None = None) -> KnowledgeSession | None:
        """The session stored under the id in the tenant's namespace, or None."""
    @abc.abstractmethod
    async def close(self, session_id: str, *, tenant: str | None = None) -> None:
        """Forgets the session stored under the id in the tenant's namespace."""

class InMemoryKnowledgeSessionManager(KnowledgeSessionManager):
    """Sessions in memory by tenant and id, until closed, replaced by another create of the same id in the same tenant, or forgotten as the least recently used beyond `max_sessions` (None: no bound). Each operation works in the namespace of its `tenant` (None: the default namespace); no tenant reaches another's sessions."""
    def __init__(self, *, max_sessions: int | None = 10000) -> None: ...
    @property
    def _sessions(self) -> dict[tuple[str, str], KnowledgeSession]: ...
    @property
    def max_sessions(self) -> int | None:
        """The most sessions kept, or None for no bound."""
    async def create(
        self,
        session_id: str,
        *,
        conversation_id: str | None = None,
        user_id: str | None = None,
        max_tokens: int = 4000,
        tenant: str | None = None,
    ) -> KnowledgeSession:
        """A new KnowledgeSession stored under `session_id` in the tenant's namespace (replacing one stored there). The session takes only these three settings."""
    async def get(self, session_id: str, *, tenant: str | None = None) -> KnowledgeSession | None:
        """The session stored under `session_id` in the tenant's namespace, or None."""
    async def close(self, session_id: str, *, tenant: str | None = None) -> None:
        """Forgets the session stored under `session_id` in the tenant's namespace; an unknown id is no error."""

__all__ = ["InMemoryKnowledgeSessionManager", "KnowledgeSession", "KnowledgeSessionManager", "KnowledgeSessionState",
           "RetrievalHistoryEntry"]
