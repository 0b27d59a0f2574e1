"""The RAG stream record: RAGStreamChunk."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate

class RAGStreamChunk:
    """One piece of a streamed RAG answer: all text so far, the new piece, whether it is the final chunk, the context sources and (final chunk) the run's metadata."""
    content: str
    delta: str
    finished: bool
    sources: list[RetrievalCandidate]
    metadata: dict[str, Any]
    def __init__(self, content: str = '', delta: str = '', finished: bool = False,
                 sources: list[RetrievalCandidate] = ..., metadata: dict[str, Any] = ...) -> None: ...
