"""Result compression: fitting memory hits to a token budget."""
from abc import ABC, abstractmethod

from quarlo.memory.retrieval import RetrievalResult

class CompressionStrategy(ABC):
    """A way of cutting a list of hits to a token budget; returns a new list of the same hits."""
    @abstractmethod
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """The hits of `results` (RetrievalResults) that this strategy keeps under `budget`."""

class TruncateStrategy(CompressionStrategy):
    """Keeps the longest leading run of hits that fits the budget."""
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """The leading run that fits."""

class DeduplicateStrategy(CompressionStrategy):
    """Drops hits whose content repeats an earlier one (letter case and surrounding white space ignored); does not read the budget."""
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """The hits without later duplicates."""

class PriorityStrategy(CompressionStrategy):
    """Fills the budget with the best-scored hits (stopping at the first that does not fit) and returns them in their input order."""
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """The best-scored hits that fit."""

class HybridCompression(CompressionStrategy):
    """De-duplication, then the priority fill, then truncation, each over the previous output."""
    def __init__(self) -> None: ...
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """The three stages applied in turn."""

class ContextCompressor:
    """Fits search hits to a token budget: a list that fits comes back as it is, otherwise the strategy (default HybridCompression) cuts it. Writes debug events when built with debug=True."""
    def __init__(self, strategy: CompressionStrategy | None = None, debug: bool = False) -> None: ...
    async def compress(self, results: list[RetrievalResult], budget: int) -> list[RetrievalResult]:
        """A new empty list for no hits, the list itself when it fits `budget`, else the strategy's list."""

__all__ = ["CompressionStrategy", "TruncateStrategy", "DeduplicateStrategy", "PriorityStrategy", "HybridCompression",
           "ContextCompressor"]