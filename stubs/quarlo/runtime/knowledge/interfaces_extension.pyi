"""Extension interfaces of the knowledge base: ChunkStrategy, EmbeddingProvider, FusionStrategy."""
import abc

from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate

class ChunkStrategy(abc.ABC):
    """Splits a text into the texts of its chunks."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @abc.abstractmethod
    def chunk(self, text: str, chunk_size: int, overlap: int) -> list[str]:
        """The chunk texts of `text`."""

class EmbeddingProvider(abc.ABC):
    """A synchronous embedder of the knowledge base (not the system-wide quarlo.embedding.EmbeddingProvider)."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @property
    @abc.abstractmethod
    def dimensions(self) -> int:
        """The length of every vector the provider makes."""
    @abc.abstractmethod
    def embed(self, text: str) -> list[float]:
        """The vector of `text`."""
    @abc.abstractmethod
    def embed_batch(self, texts: list[str]) -> list[list[float]]:
        """The vectors of `texts`."""

class FusionStrategy(abc.ABC):
    """Merges the ranked candidate lists of several retrievers."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @abc.abstractmethod
    def fuse(self, candidates_per_retriever: list[list[RetrievalCandidate]], k: int = 60) -> list[RetrievalCandidate]:
        """One list of candidates from the ranked lists (best first), `k` the rank constant."""

__all__ = ["ChunkStrategy", "EmbeddingProvider", "FusionStrategy"]
