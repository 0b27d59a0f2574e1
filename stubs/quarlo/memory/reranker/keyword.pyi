"""The keyword reranker: IDF-weighted overlap of the query's words with each hit's content."""
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["KeywordReranker"]

class KeywordReranker(MemoryReranker):
    """Reranks hits by the IDF-weighted share of the query's distinct words found in each hit's content, the hits of the call being the corpus. Needs no model; never suspends."""
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]:
        """Replaces every hit's score and breakdown (keyword = total = the new score; the previous embedding signal kept) and sorts the list in place. A query without words or an empty list comes back untouched."""
