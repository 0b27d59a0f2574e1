"""Knowledge ranking tools: RRFReranker ("rrf") and ScoreNormalizer."""
from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import Reranker

class RRFReranker(Reranker):
    """The reranker "rrf": orders a list by reciprocal rank per chunk id (1 / (k + position) summed over its occurrences) and keeps the best `top_k`; candidates are returned unchanged."""
    def __init__(self, k: int = 60) -> None: ...
    @property
    def name(self) -> str:
        """Always "rrf"."""
    @property
    def _k(self) -> int: ...
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """The distinct chunk ids ordered by reciprocal-rank score (stable), cut to `top_k`, each as the last
        candidate carrying it. `query` is not used; the input is not changed."""

class ScoreNormalizer:
    """Min-max normalisation of a list of scores."""
    def __init__(self) -> None: ...
    def normalize_min_max(self, scores: list[float]) -> list[float]:
        """A new list: (s - min) / (max - min) per score, 0.5 for each when all are equal, [] for []."""
