"""The headless-Chromium scraper."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.base import logger as logger

class PlaywrightScraper(BaseScraper):
    """Loads pages in Chromium (headless unless told otherwise) over the DevTools protocol, presenting one
    Chrome user agent drawn when the object is built, and reduces them with extract_smart. Every scrape
    passes the SSRF guard, the cache, the robots rules and retries with back-off; every request the page
    makes passes the SSRF guard as well. search() returns an empty list.
    A BaseScraper (registered as a virtual subclass); its fields are fixed at construction."""
    @property
    def _headless(self) -> bool: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _cache(self) -> Any: ...
    @property
    def _check_robots(self) -> bool: ...
    @property
    def _user_agent(self) -> str: ...
    def __init__(self, headless: bool = True, timeout: float = 30.0, max_retries: int = 3,
                 cache: WebCache | None = None, check_robots: bool = True) -> None: ...
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Loads `url` and returns its scrape result, or an empty dict when it cannot be had."""
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]:
        """Returns an empty list: this scraper does not search."""
