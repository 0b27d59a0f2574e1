"""Rank fusion of several candidate lists: RRFFusion ("rrf") and WeightedFusion ("weighted")."""
from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate
from quarlo.runtime.knowledge.interfaces_extension import FusionStrategy

class RRFFusion(FusionStrategy):
    """Reciprocal rank fusion: each occurrence at rank r (from 1) adds 1 / (k + r) to its chunk; every distinct chunk comes back, best first."""
    def __init__(self, k: int = 60) -> None: ...
    @property
    def name(self) -> str:
        """Always "rrf"."""
    @property
    def _k(self) -> int: ...
    def fuse(self, candidates_per_retriever: list[list[RetrievalCandidate]], k: int = 60) -> list[RetrievalCandidate]:
        """Fuses the lists with the constant `k` of this call (the constructor's is not used)."""

class WeightedFusion(FusionStrategy):
    """Weighted fusion: each list's scores are min-max normalised and added per chunk times the list's weight (1.0 each when `weights` is None)."""
    def __init__(self, weights: list[float] | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "weighted"."""
    @property
    def _weights(self) -> list[float] | None: ...
    def fuse(self, candidates_per_retriever: list[list[RetrievalCandidate]], k: int = 60) -> list[RetrievalCandidate]:
        """Fuses the lists and returns the best `k`. ValueError when the number of weights differs from the number of lists."""
