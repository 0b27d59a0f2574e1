"""The Chrome DevTools scraper."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.base import logger as logger

class NodriverScraper(BaseScraper):
    """Loads pages in Chrome driven over its DevTools protocol with the browser's own user agent, setting
    cookies one at a time, and reduces them with extract_smart. The navigation and the content read are
    each bounded by the time-out. Every scrape passes the SSRF guard, the cache, the robots rules (for the
    default agent) and retries with back-off; every request the page makes passes the SSRF guard as well.
    search() returns an empty list.
    A BaseScraper (registered as a virtual subclass); its fields are fixed at construction."""
    @property
    def _headless(self) -> bool: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _cache(self) -> Any: ...
    @property
    def _check_robots(self) -> bool: ...
    def __init__(self, headless: bool = True, timeout: float = 30.0, max_retries: int = 3,
                 cache: WebCache | None = None, check_robots: bool = True) -> None: ...
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Loads `url` and returns its scrape result, or an empty dict when it cannot be had."""
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]:
        """Returns an empty list: this scraper does not search."""
