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


import inspect

import pytest


@pytest.mark.parametrize("cls", [web.CamoufoxScraper, web.DuckDuckGoSearch, web.NodriverScraper, web.PlaywrightScraper,
                                 web.WebFetcher])
def test_page_sources_keep_typed_state(cls):
    """Each page source is a BaseScraper whose fields live in the object, read-only, not in an instance dict;
    a Python subclass keeps them and may add its own."""
    obj = cls(timeout=7)
    assert isinstance(obj, web.BaseScraper) and not hasattr(obj, "__dict__")
    assert obj._timeout == 7.0 and obj._max_retries == 3
    with pytest.raises(AttributeError):
        obj._timeout = 1.0
    assert inspect.iscoroutinefunction(cls.search) and inspect.iscoroutinefunction(cls.scrape)
    with pytest.raises(TypeError, match="timeout must be a number, not str"):
        cls(timeout="soon")
    with pytest.raises(TypeError, match="max_retries must be an int, not float"):
        cls(max_retries=2.5)

    class Mine(cls):
        def __init__(self):
            super().__init__(timeout=3)
            self.note = "mine"

    mine = Mine()
    assert isinstance(mine, web.BaseScraper) and (mine._timeout, mine.note) == (3.0, "mine")


def test_replaceable_parts_stay_writable():
    s = web.DuckDuckGoSearch()
    client = object()
    s._search_client = client
    assert s._search_client is client
    c = web.CamoufoxScraper()
    c._browser_installed = True
    assert c._browser_installed is True
