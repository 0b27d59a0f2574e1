"""The scraper interface of the web package, its logger and main-content extraction."""
import abc
from typing import Any

from quarlo.logging.base import Logger

logger: Logger
"""The web package's logger (quarlo.logging, name "quarlo.infrastructure.web"); it logs "scrape_failed" and
"search_failed"."""

class BaseScraper(abc.ABC):
    """The interface of every page source of the web package."""
    _timeout: float
    def __init__(self, timeout: float = 30.0) -> None: ...
    @abc.abstractmethod
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]: ...
    @abc.abstractmethod
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]: ...

def extract_smart(html: str, url: str) -> dict[str, Any]:
    """Reduces an HTML page to {'url', 'title', 'text', 'content'}."""
