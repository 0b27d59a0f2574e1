"""Web access: the page fetcher, the fetch cache, the browser scrapers and the web search client."""
from quarlo.infrastructure.web.base import BaseScraper as BaseScraper
from quarlo.infrastructure.web.cache import WebCache as WebCache
from quarlo.infrastructure.web.camoufox import CamoufoxScraper as CamoufoxScraper
from quarlo.infrastructure.web.duckduckgo import DuckDuckGoSearch as DuckDuckGoSearch
from quarlo.infrastructure.web.fetcher import WebFetcher as WebFetcher
from quarlo.infrastructure.web.nodriver import NodriverScraper as NodriverScraper
from quarlo.infrastructure.web.playwright import PlaywrightScraper as PlaywrightScraper

__all__ = ["BaseScraper", "CamoufoxScraper", "DuckDuckGoSearch", "NodriverScraper", "PlaywrightScraper", "WebCache",
           "WebFetcher"]
