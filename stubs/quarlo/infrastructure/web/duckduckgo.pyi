"""The web search client, on DuckDuckGo's HTML endpoint."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.base import logger as logger

_RANK_SCORE_K: int

class DuckDuckGoSearch(BaseScraper):
    """Runs text searches on DuckDuckGo and returns one dict per hit: 'title', 'url', 'snippet', 'score'
    (1 / (61 + rank)) and 'score_basis' ('rank'). Each attempt is bounded by the time-out and retried with
    back-off; when every attempt fails, 'search_failed' is logged and the result is an empty list.
    A BaseScraper (registered as a virtual subclass)."""
    @property
    def _max_retries(self) -> int: ...
    _search_client: Any
    def __init__(self, timeout: float = 30.0, max_retries: int = 3) -> None: ...
    async def search(self, query: str, max_results: int = 5, region: str | None = None, safesearch: str | None = None,
                     timelimit: str | None = None) -> list[dict[str, Any]]:
        """Searches the web for `query`; an empty list for a blank query or a failed search."""
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Always raises NotImplementedError: the search client does not scrape."""
