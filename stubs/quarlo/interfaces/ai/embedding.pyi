from abc import ABC as ABC, abstractmethod as abstractmethod

class EmbeddingProvider(ABC):
    @abstractmethod
    async def embed(self, texts: list[str]) -> list[list[float]]: ...
    @abstractmethod
    def dimension(self) -> int: ...
