import abc
from typing import Any

from quarlo.runtime.knowledge.context.session import KnowledgeSession
from quarlo.runtime.knowledge.contracts.models import KnowledgeRetrievalResult

class KnowledgeContextOutput:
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
    @abc.abstractmethod
    async def build(
        self,
        retrieval_result: KnowledgeRetrievalResult,
        citation_format: str,
        budget: int,
        session: KnowledgeSession | None = None,
    ) -> KnowledgeContextOutput: ...

class DefaultKnowledgeContextBuilder(KnowledgeContextBuilder):
    def __init__(self, citation_formatter: Any = None) -> None: ...
    @property
    def _citation_formatter(self) -> Any: ...
    async def build(
        self,
        retrieval_result: KnowledgeRetrievalResult,
        citation_format: str,
        budget: int,
        session: KnowledgeSession | None = None,
    ) -> KnowledgeContextOutput: ...
    def _estimate_tokens(self, chunks: list[Any]) -> int: ...

__all__ = ["DefaultKnowledgeContextBuilder", "KnowledgeContextBuilder", "KnowledgeContextOutput"]
