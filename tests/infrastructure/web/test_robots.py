"""Robots rules read from a loopback server."""
import asyncio

import pytest

from quarlo.infrastructure.web import fetcher
from quarlo.infrastructure.web.robots import is_allowed



def robots(site, body, status=200, headers=None):
    site.routes["/robots.txt"] = (status, headers or {"Content-Type": "text/plain"}, body)


@pytest.mark.parametrize("body", [
    "User-agent: *\nDisallow: /private\n",
    "User-agent: *\r\nDisallow: /private\r\n",
    "User-agent: *\rDisallow: /private\r",
    "\ufeffUser-agent: *\nDisallow: /private\n",
])
async def test_prefix_rules_whatever_the_line_ends(site, body):
    robots(site, body)
    for path, allowed in [("/private", False), ("/private/x", False), ("/privateer", False),
                          ("/public", True), ("/Private", True)]:
        assert await is_allowed(site.url(path)) is allowed, (body, path)


async def test_agents_and_requests(site):
    robots(site, "User-agent: *\nUser-agent: bot\nDisallow: /x\nUser-agent: *\nDisallow: /y # note\n")
    assert await is_allowed(site.url("/x"), "bot") is False
    assert await is_allowed(site.url("/x")) is True
    assert await is_allowed(site.url("/y")) is True  # the comment is part of the value
    robots_requests = [h for p, h in site.requests if p == "/robots.txt"]
    assert len(robots_requests) == 3  # read afresh every time
    assert "bot" not in robots_requests[0].get("User-Agent", "")


@pytest.mark.parametrize("status", [404, 500, 301, 403])
async def test_any_status_but_200_allows(site, status):
    robots(site, "User-agent: *\nDisallow: /\n", status=status, headers={"Location": "/elsewhere"})
    assert await is_allowed(site.url("/anything")) is True


async def test_failures_allow_and_bad_urls_raise(site):
    robots(site, "Disallow: /\xff\nDisallow: /x\n".encode("latin-1"))
    assert await is_allowed(site.url("/\xff")) is True  # undecodable bytes never match a real path
    assert await is_allowed(site.url("/x")) is False
    assert await is_allowed("http://127.0.0.1:1/x") is True  # nothing answers on port 80 of 127.0.0.1
    with pytest.raises(ValueError):
        await is_allowed("http://[::1/x")
