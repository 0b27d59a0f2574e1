"""The embedding provider interface."""
import abc
from typing import List

class EmbeddingProvider(abc.ABC):
    """Turns text into vectors (lists of floats). `embed` one text, `batch` many (one vector each, in order), `dimensions` the declared width. An embedder that must first be fitted over a corpus reports `needs_corpus_fit` True and `is_fitted` False until it is; callers do not embed meanwhile."""
    @abc.abstractmethod
    async def embed(self, text: str) -> List[float]:
        """The vector of one text."""
    @abc.abstractmethod
    async def batch(self, texts: List[str]) -> List[List[float]]:
        """One vector per text, in input order."""
    @property
    @abc.abstractmethod
    def dimensions(self) -> int:
        """The declared width of the vectors."""
    @property
    def needs_corpus_fit(self) -> bool:
        """True for an embedder whose vectors mean nothing until fitted over a corpus; False here."""
    @property
    def is_fitted(self) -> bool:
        """Whether a corpus-fitted embedder has been fitted; True here."""

__all__ = ["EmbeddingProvider"]
