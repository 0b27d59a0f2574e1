"""The stealth Firefox scraper, over a driver layer that an application installs as `_driver`."""
from typing import Any

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.base import logger as logger

_driver: Any

class CamoufoxScraper(BaseScraper):
    """Loads pages in a stealth Firefox build through the module's driver and reduces them with extract_smart."""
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
                     timezone: str | None = None, humanize: bool = False, geoip: bool = False) -> dict[str, Any]: ...
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]: ...
