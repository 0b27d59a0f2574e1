"""The RAG fusion engine: FusionEngine."""
from quarlo.interfaces.rag.adapter import RetrievalCandidate

class FusionEngine:
    """Merges per-provider candidate lists: reciprocal-rank fusion ("rrf") or de-duplication with a sort by score ("none"). Stateless."""
    def __init__(self) -> None: ...
    async def fuse(self, candidates_by_provider: dict[str, list[RetrievalCandidate]],
                   strategy: str = 'rrf') -> list[RetrievalCandidate]:
        """One ranked list of the providers' candidates, one per identity key (document_id, else the object).
        "rrf" writes the fused score 1/(61 + position) summed over the lists into the kept candidates; any
        other strategy keeps the providers' scores and sorts by them."""
    def _rrf_fuse(self, candidates_by_provider: dict[str, list[RetrievalCandidate]],
                  k: int = 60) -> list[RetrievalCandidate]: ...
    def _no_fuse(self, candidates_by_provider: dict[str, list[RetrievalCandidate]]) -> list[RetrievalCandidate]: ...
