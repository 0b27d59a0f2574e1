"""The scraper interface of the web package, its logger and main-content extraction."""
import abc
from typing import Any

from quarlo.logging.base import Logger

logger: Logger
"""The web package's logger (quarlo.logging, name "quarlo.infrastructure.web"); it logs "scrape_failed" and
"search_failed"."""

class BaseScraper(abc.ABC):
    """The interface of every page source of the web package: scrape(url, cookies=None, proxy=None) returns
    a scrape result (an empty dict when no page was obtained); search(query, max_results=5) returns a list
    of result dicts. Abstract: a subclass must define both."""
    _timeout: float
    def __init__(self, timeout: float = 30.0) -> None: ...
    @abc.abstractmethod
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Obtains one page and returns its scrape result."""
    @abc.abstractmethod
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]:
        """Searches the web and returns result dicts."""

def extract_smart(html: str, url: str) -> dict[str, Any]:
    """Reduces an HTML page to {'url', 'title', 'text', 'content'}: the title, and the text of the main
    content (the first article, else main, else div with role 'main', else a div whose class names hold
    'content' or 'main', else body, else the whole page) without its nav, footer, header, aside, script
    and style elements; one line per text node."""
