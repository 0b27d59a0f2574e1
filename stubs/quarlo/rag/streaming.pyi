from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate

class RAGStreamChunk:
    content: str
    delta: str
    finished: bool
    sources: list[RetrievalCandidate]
    metadata: dict[str, Any]
    def __init__(self, content: str = '', delta: str = '', finished: bool = False,
                 sources: list[RetrievalCandidate] = ..., metadata: dict[str, Any] = ...) -> None: ...
