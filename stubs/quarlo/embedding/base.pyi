import abc
from typing import List

class EmbeddingProvider(abc.ABC):
    @abc.abstractmethod
    async def embed(self, text: str) -> List[float]: ...
    @abc.abstractmethod
    async def batch(self, texts: List[str]) -> List[List[float]]: ...
    @property
    @abc.abstractmethod
    def dimensions(self) -> int: ...
    @property
    def needs_corpus_fit(self) -> bool: ...
    @property
    def is_fitted(self) -> bool: ...

__all__ = ["EmbeddingProvider"]
