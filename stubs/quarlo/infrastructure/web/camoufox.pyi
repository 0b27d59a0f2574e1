"""The stealth Firefox scraper, over a driver layer that an application installs as `_driver`."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.base import logger as logger

_driver: Any

class CamoufoxScraper(BaseScraper):
    """Loads pages in a stealth Firefox build through the module's driver (`_driver`), with the caller's
    cookies, proxy, locale and time zone, and reduces them with extract_smart. Every scrape passes the
    SSRF guard, the cache, the robots rules (for the default agent) and retries with back-off. Without a
    driver every scrape past the cache and robots steps logs 'scrape_failed' and returns an empty dict.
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
    _browser_installed: bool
    def __init__(self, headless: bool = True, timeout: float = 30.0, max_retries: int = 3,
                 cache: WebCache | None = None, check_robots: bool = True) -> None: ...
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None, locale: str | None = None,
                     timezone: str | None = None, humanize: bool = False, geoip: bool = False) -> dict[str, Any]:
        """Loads `url` and returns its scrape result, or an empty dict when it cannot be had."""
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]:
        """Returns an empty list: this scraper does not search."""
