import abc
from typing import Any

class RetrievalCandidate:
    content: str
    score: float
    source_id: str
    document_id: str | None
    metadata: dict[str, Any]
    def __init__(self, content: str, score: float, source_id: str, document_id: str | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...

class RetrievalProvider(abc.ABC):
    @property
    @abc.abstractmethod
    def provider_id(self) -> str: ...
    @abc.abstractmethod
    async def retrieve(self, plan: Any) -> list[RetrievalCandidate]: ...
