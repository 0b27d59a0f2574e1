"""Parent-document retrieval: split_into_children and ParentDocumentRetriever."""
from typing import Any, Awaitable, Callable, Final, Optional

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever

PARENT_MARKER: Final[str]
ParentFetcher = Callable[..., Awaitable[Optional[KnowledgeChunk]]]

def split_into_children(parents: list[KnowledgeChunk], child_size: int, *, overlap: int = 0,
                        parent_id_key: str = "parent_id") -> list[KnowledgeChunk]:
    """Cuts each parent's content into windows of `child_size` characters starting every child_size - overlap
    characters; each becomes a child chunk "<parent id>:child:<n>" whose metadata is the parent's plus
    `parent_id_key` -> the parent's id. An overlap at or above child_size gives back-to-back windows.
    ValueError unless child_size >= 1 and overlap >= 0."""
def _rescore(candidate: RetrievalCandidate, score: float,
             breakdown: dict[str, float] | None = None) -> RetrievalCandidate: ...

class ParentDocumentRetriever(KnowledgeRetriever):
    """Wraps a retriever of child chunks: each matched child's parent takes its place, scored with its best child's score; chunks naming no parent pass through."""
    def __init__(self, base: KnowledgeRetriever, fetch_parent: ParentFetcher, *, parent_id_key: str = "parent_id",
                 name: str = "parent_document") -> None: ...
    @property
    def name(self) -> str:
        """The retriever's name."""
    @property
    def _base(self) -> KnowledgeRetriever: ...
    @property
    def _fetch_parent(self) -> ParentFetcher: ...
    @property
    def _parent_id_key(self) -> str: ...
    @property
    def _name(self) -> str: ...
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """The base retriever's candidates with each child replaced by its parent (fetched once per parent,
        in place of its first child, scored with its best child's score), cut to `max_chunks`."""
