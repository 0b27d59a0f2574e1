"""The web fetcher: pages read over HTTP and reduced to text, without a browser."""
from typing import Any

import quarlo.http as _http

from quarlo.infrastructure.web.base import BaseScraper
from quarlo.infrastructure.web.cache import WebCache
from quarlo.infrastructure.web.rate_limiter import RateLimiter
from quarlo.infrastructure.web.base import logger as logger
from quarlo.infrastructure.web.robots import is_allowed as is_allowed
from quarlo.infrastructure.web.retry import with_retry as with_retry
from quarlo.infrastructure.web.ssrf import validate_url as validate_url
from quarlo.infrastructure.web.user_agents import get_random_ua as get_random_ua

# The HTTP client's one error family: the root, and the status error (the same classes as quarlo.http's).
HTTPError = _http.HTTPClientError
HTTPStatusError = _http.HTTPError
__all__ = ["HTTPError", "HTTPStatusError", "RateLimiter", "WebFetcher", "get_random_ua", "is_allowed", "logger",
           "validate_url", "with_retry"]

class WebFetcher(BaseScraper):
    """Reads pages with plain HTTP GET requests and reduces them to text. Every fetch passes the SSRF guard,
    the optional cache, the robots rules, a per-host rate limit (5 per second) and retries with back-off;
    redirects are followed by hand, each target passing the guard; a body longer than max_response_size
    gives no page. The result is {'url', 'html', 'text', 'status_code'}, or {} when no page was obtained.
    A BaseScraper (registered as a virtual subclass); its fields are fixed at construction."""
    @property
    def _user_agent(self) -> str: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _max_response_size(self) -> int: ...
    @property
    def _rate_limiter(self) -> RateLimiter: ...
    @property
    def _cache(self) -> Any: ...
    @property
    def _check_robots(self) -> bool: ...
    @property
    def _max_redirects(self) -> int: ...
    def __init__(self, timeout: float = 30.0, user_agent: str | None = None, max_retries: int = 3,
                 max_response_size: int = 5000000, cache: WebCache | None = None, check_robots: bool = True,
                 max_redirects: int = 5) -> None: ...
    async def fetch(self, url: str, cookies: list[dict[str, Any]] | None = None,
                    proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Fetches `url`; raises ValueError when the SSRF guard refuses it, otherwise returns the page or {}."""
    async def scrape(self, url: str, cookies: list[dict[str, Any]] | None = None,
                     proxy: str | dict[str, str] | None = None) -> dict[str, Any]:
        """Checks `url` with the SSRF guard, then returns fetch(url, cookies=cookies, proxy=proxy)."""
    async def search(self, query: str, max_results: int = 5) -> list[dict[str, Any]]:
        """Returns an empty list: the fetcher does not search."""

def _resolve_proxy_url(proxy: str | dict[str, str]) -> str: ...
