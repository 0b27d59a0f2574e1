"""The web search client, on DuckDuckGo's HTML endpoint."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.base import logger as logger

_RANK_SCORE_K: int

class DuckDuckGoSearch(BaseScraper):
    """Rank-scored DuckDuckGo text searches; a failed search logs "search_failed" and gives []."""
    @property
    def _max_retries(self) -> int: ...
    _search_client: Any
    def __init__(self, timeout: float = 30.0, max_retries: int = 3) -> None: ...
    async def search(self, query: str, max_results: int = 5, region: str | None = None, safesearch: str | None = None,
                     timelimit: str | None = None) -> list[dict[str, Any]]: ...
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]: ...
