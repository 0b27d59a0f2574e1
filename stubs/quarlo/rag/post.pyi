"""The RAG post-retrieval pipeline: PostRetrievalPipeline and its steps."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate

class Deduplicator:
    """Keeps one candidate per identity key (document_id, else the object): the strictly highest score, in order of first appearance."""
    def __init__(self) -> None: ...
    def deduplicate(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]:
        """A new list, one candidate per identity key. From 4,096 candidates on, other threads run every candidate, as in a Python loop: the lists are read as iterating them reads them, each candidate as it is at its step."""

class ScoreNormalizer:
    """Min-max scales the scores in place, unless every candidate has one source_id."""
    def __init__(self) -> None: ...
    def normalize(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]:
        """The given list with scores scaled to 0.0..1.0 (0.5 when all are equal); a new empty list for an empty one. From 4,096 candidates on, other threads run every candidate, as in a Python loop: the lists are read as iterating them reads them, each candidate as it is at its step."""

class Compressor:
    """Cuts a candidate list to its first max_items."""
    def __init__(self) -> None: ...
    def compress(self, candidates: list[RetrievalCandidate], max_items: int = 10) -> list[RetrievalCandidate]:
        """A new list of the first max_items candidates. Other threads run every few candidates, as in a Python loop: `candidates` is read as iterating it reads it."""

class PostRetrievalPipeline:
    """Flattens per-provider candidate lists, de-duplicates them, scales their scores, optionally reranks against the query and cuts to top_k."""
    def __init__(self, deduplicator: Any = None, normalizer: Any = None, reranker: Any = None,
                 compressor: Any = None) -> None: ...
    @property
    def _dedup(self) -> Any: ...
    @property
    def _norm(self) -> Any: ...
    @property
    def _reranker(self) -> Any: ...
    @property
    def _comp(self) -> Any: ...
    async def process(self, candidates_by_provider: dict[str, list[RetrievalCandidate]], top_k: int = 10,
                      query: str = '') -> list[RetrievalCandidate]:
        """The processed list: flattened in mapping order, de-duplicated, scaled, reranked (asked for
        2 * top_k) when a reranker is set, and cut to top_k. Errors of any step propagate. From 4,096 candidates on, other threads run every candidate, as in a Python loop: the lists are read as iterating them reads them, each candidate as it is at its step."""
