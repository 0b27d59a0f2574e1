"""The web package surface."""
import quarlo.infrastructure
import quarlo.infrastructure.web as web
from quarlo.infrastructure.web import base, cache, camoufox, duckduckgo, fetcher, nodriver, playwright


def test_public_names_are_the_classes_themselves():
    assert web.__all__ == ["BaseScraper", "CamoufoxScraper", "DuckDuckGoSearch", "NodriverScraper",
                           "PlaywrightScraper", "WebCache", "WebFetcher"]
    assert web.BaseScraper is base.BaseScraper
    assert web.WebCache is cache.WebCache
    assert web.CamoufoxScraper is camoufox.CamoufoxScraper
    assert web.DuckDuckGoSearch is duckduckgo.DuckDuckGoSearch
    assert web.WebFetcher is fetcher.WebFetcher
    assert web.NodriverScraper is nodriver.NodriverScraper
    assert web.PlaywrightScraper is playwright.PlaywrightScraper
    for name in ("extract_smart", "logger", "validate_url", "is_allowed", "RateLimiter", "with_retry"):
        assert not hasattr(web, name)
    for cls in (web.CamoufoxScraper, web.DuckDuckGoSearch, web.NodriverScraper, web.PlaywrightScraper, web.WebFetcher):
        assert issubclass(cls, web.BaseScraper)


def test_scrapers_construct_without_starting_anything():
    assert camoufox._driver is None
    c = web.CamoufoxScraper()
    assert (c._headless, c._browser_installed, c._max_retries, c._cache, c._check_robots, c._timeout) == (
        True, False, 3, None, True, 30.0)
    n = web.NodriverScraper(False, 2.5)
    assert (n._headless, n._timeout) == (False, 2.5)
    p = web.PlaywrightScraper()
    from quarlo.infrastructure.web.user_agents import CHROME_UAS
    assert p._user_agent in CHROME_UAS
