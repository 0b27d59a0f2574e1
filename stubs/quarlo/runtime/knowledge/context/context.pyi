"""The knowledge context builder: KnowledgeContextOutput, KnowledgeContextBuilder and
DefaultKnowledgeContextBuilder."""
import abc
from typing import Any

from quarlo.runtime.knowledge.context.session import KnowledgeSession
from quarlo.runtime.knowledge.contracts.models import KnowledgeRetrievalResult

class KnowledgeContextOutput:
    """The context built from one retrieval: document entries, citation entries, the sources used, the token total and metadata."""
    documents: list[dict[str, Any]]
    citations: list[dict[str, Any]]
    sources_used: list[str]
    total_tokens: int
    metadata: dict[str, Any]
    def __init__(
        self,
        documents: list[dict[str, Any]],
        citations: list[dict[str, Any]],
        sources_used: list[str],
        total_tokens: int = 0,
        metadata: dict[str, Any] = ...,
    ) -> None: ...

class KnowledgeContextBuilder(abc.ABC):
    """Builds the context of one knowledge retrieval within a token budget."""
    @abc.abstractmethod
    async def build(
        self,
        retrieval_result: KnowledgeRetrievalResult,
        citation_format: str,
        budget: int,
        session: KnowledgeSession | None = None,
    ) -> KnowledgeContextOutput:
        """The KnowledgeContextOutput of the retrieval's chunks within `budget`; records into `session` when given."""

class DefaultKnowledgeContextBuilder(KnowledgeContextBuilder):
    """The default context builder: the retrieval's chunks in order until the next would pass the budget (a stop, not a skip), as document entries with the chunks' own metadata maps, one citation entry per included chunk that has a citation, the distinct sources in first-seen order, and the token total (max(1, characters // 4) per chunk)."""
    def __init__(self, citation_formatter: Any = None) -> None: ...
    @property
    def _citation_formatter(self) -> Any: ...
    async def build(
        self,
        retrieval_result: KnowledgeRetrievalResult,
        citation_format: str,
        budget: int,
        session: KnowledgeSession | None = None,
    ) -> KnowledgeContextOutput:
        """The context of the retrieval's chunks within `budget`; with a session, awaits its track_retrieval with the included chunk ids, their distinct sources, the query, the strategy and the token total."""
    def _estimate_tokens(self, chunks: list[Any]) -> int: ...

__all__ = ["DefaultKnowledgeContextBuilder", "KnowledgeContextBuilder", "KnowledgeContextOutput"]
