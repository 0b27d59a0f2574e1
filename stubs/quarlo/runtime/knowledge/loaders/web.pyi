"""Web pages as loaded documents, fetched through a guarded fetcher."""
from typing import Any

from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class WebLoader:
    """Loads a web page by URL through its fetcher (by default a new WebFetcher, which refuses private addresses and honours robots rules) and keeps the text of the page's main region."""
    def __init__(self, fetcher: Any = None) -> None: ...
    @property
    def _fetcher(self) -> Any: ...
    async def load(self, source: str) -> LoadedDocument:
        """Fetches `source` (awaiting the fetcher's fetch(source)) and returns its main text, its title (or "") and the metadata url, loader "web" and status_code. ValueError "Fetch failed or blocked for URL: ..." when the fetch gave no HTML; the fetcher's own errors pass through."""

__all__ = ["WebLoader"]
