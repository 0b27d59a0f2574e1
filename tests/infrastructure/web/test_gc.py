"""The web package's objects under the cyclic collector: safe from their first moment, and cycles
through them are collected."""
import gc
import subprocess
import sys
import textwrap
import weakref

import pytest

from quarlo.infrastructure.web import WebCache, WebFetcher
from quarlo.infrastructure.web.rate_limiter import RateLimiter

BUILD_UNDER_AN_EAGER_COLLECTOR = textwrap.dedent("""
    import gc
    gc.set_threshold(1, 1, 1)
    from quarlo.infrastructure.web import (CamoufoxScraper, DuckDuckGoSearch, NodriverScraper, PlaywrightScraper,
                                           WebCache, WebFetcher)
    from quarlo.infrastructure.web.duckduckgo import _DuckDuckGoClient
    from quarlo.infrastructure.web.rate_limiter import RateLimiter

    class Sub(WebFetcher):
        pass

    makers = [WebFetcher, lambda: WebFetcher(cache=WebCache()), Sub, RateLimiter, WebCache, _DuckDuckGoClient,
              DuckDuckGoSearch, PlaywrightScraper, NodriverScraper, CamoufoxScraper]
    for make in makers:
        for _ in range(200):
            make()
    gc.collect()
    print("ok", len(makers))
""")


def test_every_web_type_survives_an_eager_collector():
    out = subprocess.run([sys.executable, "-c", BUILD_UNDER_AN_EAGER_COLLECTOR], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["ok", "10"]


def test_types_holding_python_objects_are_tracked():
    from quarlo.infrastructure.web import CamoufoxScraper, DuckDuckGoSearch, NodriverScraper, PlaywrightScraper

    for obj in (WebFetcher(), RateLimiter(), WebCache(), DuckDuckGoSearch(), PlaywrightScraper(), NodriverScraper(),
                CamoufoxScraper()):
        assert gc.is_tracked(obj), type(obj).__name__


class _Holder:
    pass


def _cycle_through_fetcher():
    holder = _Holder()
    fetcher = WebFetcher(cache=holder)  # any object may serve as the cache
    holder.fetcher = fetcher
    return fetcher


def _cycle_through_search():
    from quarlo.infrastructure.web import DuckDuckGoSearch

    search = DuckDuckGoSearch()
    holder = _Holder()
    holder.search = search
    search._search_client = holder
    return search


def _cycle_through_scraper():
    from quarlo.infrastructure.web import PlaywrightScraper

    holder = _Holder()
    scraper = PlaywrightScraper(cache=holder)
    holder.scraper = scraper
    return scraper


def _cycle_through_limiter():
    limiter = RateLimiter()
    limiter._lock.owner = limiter  # the limiter's asyncio.Lock is a Python object like any other
    return limiter


def _cycle_through_cache():
    import asyncio

    cache = WebCache()
    entry = {}
    asyncio.run(cache.set("u", entry))
    entry["cache"] = cache
    return cache


@pytest.mark.parametrize("make", [_cycle_through_fetcher, _cycle_through_search, _cycle_through_scraper,
                                  _cycle_through_limiter, _cycle_through_cache])
def test_a_cycle_through_a_web_object_is_collected(make):
    obj = make()
    gone = weakref.ref(obj)
    del obj
    gc.collect()
    assert gone() is None
