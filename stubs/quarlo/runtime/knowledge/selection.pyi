"""Candidate selection: SourceSelector, ChunkDeduplicator and ChunkSelector."""
from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate

class SourceSelector:
    """Keeps at most a number of the best candidates of each source, sources in order of first appearance."""
    def __init__(self, max_per_source: int = 5) -> None: ...
    @property
    def _max_per_source(self) -> int: ...
    def select(self, candidates: list[RetrievalCandidate], max_per_source: int | None = None) -> list[RetrievalCandidate]:
        """Per source (in order of first appearance) its best candidates by score (stable), at most
        `max_per_source` (the stored cap when None)."""

class ChunkSelector:
    """Keeps the best-scored candidates up to a chunk limit."""
    def __init__(self, max_chunks: int = 10) -> None: ...
    @property
    def _max_chunks(self) -> int: ...
    def select(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]:
        """The candidates by score, highest first (stable), cut to the chunk limit."""

class ChunkDeduplicator:
    """Drops candidates whose chunk id occurred earlier in the list."""
    def __init__(self) -> None: ...
    def deduplicate(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]:
        """The first candidate of each chunk id, in input order."""
