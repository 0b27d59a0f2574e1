import abc

from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate

class ChunkStrategy(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def chunk(self, text: str, chunk_size: int, overlap: int) -> list[str]: ...

class EmbeddingProvider(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    @abc.abstractmethod
    def dimensions(self) -> int: ...
    @abc.abstractmethod
    def embed(self, text: str) -> list[float]: ...
    @abc.abstractmethod
    def embed_batch(self, texts: list[str]) -> list[list[float]]: ...

class FusionStrategy(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def fuse(self, candidates_per_retriever: list[list[RetrievalCandidate]], k: int = 60) -> list[RetrievalCandidate]: ...

__all__ = ["ChunkStrategy", "EmbeddingProvider", "FusionStrategy"]
