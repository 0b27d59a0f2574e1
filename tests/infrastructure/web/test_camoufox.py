"""The stealth Firefox scraper over a stand-in driver."""
import contextlib
import sys

import pytest

from quarlo.infrastructure.web import WebCache, camoufox
from quarlo.infrastructure.web.camoufox import CamoufoxScraper

URL = "http://127.0.0.1:9/page"
HTML = "<html><head><title>Stealth</title></head><body><article>rendered</article></body></html>"


class Page:
    def __init__(self, driver):
        self.driver = driver

    async def goto(self, url, wait_until=None, timeout=None):
        self.driver.calls.append(("goto", url, wait_until, timeout))

    async def wait_for_load_state(self, state, timeout=None):
        self.driver.calls.append(("wait", state, timeout))
        if self.driver.never_idle:
            raise TimeoutError("not idle")

    async def content(self):
        return HTML


class Context:
    def __init__(self, driver):
        self.driver = driver

    async def add_cookies(self, cookies):
        self.driver.calls.append(("add_cookies", cookies))

    async def new_page(self):
        self.driver.calls.append(("context.new_page",))
        return Page(self.driver)


class Browser:
    def __init__(self, driver):
        self.driver = driver

    async def new_context(self):
        self.driver.calls.append(("new_context",))
        return Context(self.driver)

    async def new_page(self):
        self.driver.calls.append(("browser.new_page",))
        return Page(self.driver)


class Driver:
    def __init__(self, download_command=None, never_idle=False):
        self.calls = []
        self.launches = []
        self.closed = 0
        self.never_idle = never_idle
        if download_command is not None:
            self.download_command = download_command

    def launch(self, **options):
        self.launches.append(options)

        @contextlib.asynccontextmanager
        async def scope():
            try:
                yield Browser(self)
            finally:
                self.closed += 1

        return scope()


@pytest.fixture
def driver(monkeypatch, loopback_allowed):
    d = Driver()
    monkeypatch.setattr(camoufox, "_driver", d)

    async def allow(url, user_agent="*"):
        d.calls.append(("robots", url, user_agent))
        return True

    monkeypatch.setattr(camoufox, "is_allowed", allow)
    return d


async def test_scrape_with_options_cookies_and_robots(driver):
    scraper = CamoufoxScraper(timeout=2.5)
    cookies = [{"name": "a", "value": "1", "url": URL}]
    result = await scraper.scrape(URL, cookies=cookies, proxy="http://proxy.test:3128", locale="de-DE",
                                  timezone="Europe/Berlin", humanize=True, geoip=True)
    assert result == {"url": URL, "title": "Stealth", "text": "rendered", "content": "rendered"}
    assert driver.launches == [{"headless": True, "locale": "de-DE", "timezone": "Europe/Berlin", "humanize": True,
                                "geoip": True, "proxy": {"server": "http://proxy.test:3128"}}]
    assert driver.calls == [("robots", URL, "*"), ("new_context",), ("add_cookies", cookies), ("context.new_page",),
                            ("goto", URL, "domcontentloaded", 2500.0), ("wait", "networkidle", 2500.0)]
    assert driver.closed == 1


@pytest.mark.parametrize("kwargs, options", [
    ({}, {"headless": True}),
    ({"proxy": "", "locale": "", "timezone": None, "cookies": []}, {"headless": True}),
    ({"proxy": {"server": "socks5://p.test", "username": "u"}}, {"headless": True,
                                                                  "proxy": {"server": "socks5://p.test", "username": "u"}}),
])
async def test_launch_options(driver, kwargs, options):
    await CamoufoxScraper().scrape(URL, **kwargs)
    assert driver.launches == [options]
    assert ("browser.new_page",) in driver.calls and ("new_context",) not in driver.calls


async def test_never_idle_fails_every_attempt_and_closes_each_browser(driver, logs, monkeypatch):
    driver.never_idle = True
    monkeypatch.setattr(camoufox, "with_retry", _fast_retry())
    cache = WebCache()
    assert await CamoufoxScraper(cache=cache).scrape(URL) == {}
    assert len(driver.launches) == 4 and driver.closed == 4
    assert logs == [{"event": "scrape_failed", "url": URL, "error": "not idle", "backend": "CamoufoxScraper",
                     "log_level": "warning"}]
    assert await cache.get(URL) is None


async def test_download_runs_once_per_object(driver, monkeypatch):
    driver.download_command = [sys.executable, "-c", "pass"]
    scraper = CamoufoxScraper()
    await scraper.scrape(URL)
    assert scraper._browser_installed is True
    driver.download_command = [sys.executable, "-c", "raise SystemExit(3)"]
    await scraper.scrape(URL + "?again")
    assert len(driver.launches) == 2
    monkeypatch.setattr(camoufox, "with_retry", _fast_retry())
    fresh = CamoufoxScraper()
    assert await fresh.scrape(URL) == {}
    assert fresh._browser_installed is False and len(driver.launches) == 2  # no launch after a failed download
    driver.download_command = ["/nonexistent/download-command"]
    assert (await fresh.scrape(URL))["text"] == "rendered"
    assert fresh._browser_installed is False


async def test_cache_robots_guard_and_absent_driver(driver, monkeypatch, logs):
    cache = WebCache()
    await cache.set(URL, {"url": URL, "text": "cached"})
    scraper = CamoufoxScraper(cache=cache)
    assert (await scraper.scrape(URL, proxy="http://other"))["text"] == "cached"
    assert driver.launches == [] and driver.calls == []
    with pytest.raises(ValueError, match="Blocked private/reserved IP: 10.0.0.1"):
        await scraper.scrape("http://10.0.0.1/")

    async def refuse(url, user_agent="*"):
        return False

    monkeypatch.setattr(camoufox, "is_allowed", refuse)
    assert await CamoufoxScraper(cache=cache).scrape(URL + "/other") == {}
    assert logs == [] and driver.launches == []

    monkeypatch.setattr(camoufox, "is_allowed", _allow)
    monkeypatch.setattr(camoufox, "_driver", None)
    monkeypatch.setattr(camoufox, "with_retry", _fast_retry())

    class Named(CamoufoxScraper):
        pass

    assert await Named().scrape(URL) == {}
    assert logs[-1]["backend"] == "Named" and "not available" in logs[-1]["error"]
    assert await CamoufoxScraper().search("anything") == []


async def _allow(url, user_agent="*"):
    return True


def _fast_retry():
    from quarlo.infrastructure.web.retry import with_retry

    def fast(factory, **kwargs):
        return with_retry(factory, backoff_factor=0, **kwargs)

    return fast
