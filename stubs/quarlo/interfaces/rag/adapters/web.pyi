"""The RAG providers over the web: WebRetrieverAdapter and ScrapingRetrieverAdapter."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate, RetrievalProvider
from quarlo.runtime.planning.retrieval.models import ProviderPlan

class WebRetrieverAdapter(RetrievalProvider):
    """A RAG provider over a search back end: each hit of search(query, max_results[, filters]) becomes one candidate."""
    def __init__(self, backend: Any, source_id: str = "web") -> None: ...
    @property
    def provider_id(self) -> str:
        """The source id ("web" by default)."""
    @property
    def _backend(self) -> Any: ...
    @property
    def _source_id(self) -> str: ...
    async def retrieve(self, plan: ProviderPlan) -> list[RetrievalCandidate]:
        """The back end's hits for the plan's query as candidates; [] for a blank query, and [] (logged
        at WARNING) when the search fails."""

class ScrapingRetrieverAdapter(RetrievalProvider):
    """A RAG provider over a scraping back end: the page at the plan's query, as one candidate."""
    def __init__(self, backend: Any, source_id: str = "web_scrape") -> None: ...
    @property
    def provider_id(self) -> str:
        """The source id ("web_scrape" by default)."""
    @property
    def _backend(self) -> Any: ...
    @property
    def _source_id(self) -> str: ...
    async def retrieve(self, plan: ProviderPlan) -> list[RetrievalCandidate]:
        """The page scraped at the plan's query (score 1.0), or [] for a blank query or no page."""
