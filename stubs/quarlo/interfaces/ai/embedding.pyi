"""`EmbeddingProvider`: the interface of an embedding service."""
from abc import ABC as ABC, abstractmethod as abstractmethod

class EmbeddingProvider(ABC):
    """An embedding service: texts in, vectors out, of a fixed dimension."""
    @abstractmethod
    async def embed(self, texts: list[str]) -> list[list[float]]:
        """One vector per text, in order."""
    @abstractmethod
    def dimension(self) -> int:
        """The length of the vectors (a plain method, not a property)."""
