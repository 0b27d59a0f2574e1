from abc import ABC, abstractmethod

from quarlo.memory.retrieval import RetrievalResult

class CompressionStrategy(ABC):
    @abstractmethod
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

class TruncateStrategy(CompressionStrategy):
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

class DeduplicateStrategy(CompressionStrategy):
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

class PriorityStrategy(CompressionStrategy):
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

class HybridCompression(CompressionStrategy):
    def __init__(self) -> None: ...
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

class ContextCompressor:
    """Fits memory hits to a token budget."""
    def __init__(self, strategy: CompressionStrategy | None = None, debug: bool = False) -> None: ...
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]: ...

__all__ = ["CompressionStrategy", "TruncateStrategy", "DeduplicateStrategy", "PriorityStrategy", "HybridCompression",
           "ContextCompressor"]