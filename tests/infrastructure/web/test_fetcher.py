"""The web fetcher against loopback servers."""
import gzip

import pytest

from quarlo.infrastructure.web import WebCache, WebFetcher, fetcher
from quarlo.infrastructure.web.fetcher import _resolve_proxy_url
from quarlo.infrastructure.web.user_agents import ALL_UAS


PAGE = "<html><head><title>T</title><script>var x;</script></head><body><nav>menu</nav><p>Hello</p><footer>f</footer></body></html>"


@pytest.fixture(autouse=True)
def fast_retry(monkeypatch):
    from quarlo.infrastructure.web.retry import with_retry

    pauses = []

    def fast(factory, **kwargs):
        return with_retry(factory, backoff_factor=0, **kwargs)

    monkeypatch.setattr(fetcher, "with_retry", fast)
    return pauses


def html(body, **headers):
    return (200, {"Content-Type": "text/html; charset=utf-8", **headers}, body)


async def test_fetch_result_and_request(server, loopback_allowed):
    server.routes["/page"] = html(PAGE)
    f = WebFetcher(user_agent="QuarloTest/1", check_robots=False)
    url = server.url("/page")
    result = await f.fetch(url)
    assert list(result) == ["url", "html", "text", "status_code"]
    assert result == {"url": url, "html": PAGE, "text": "T\nHello", "status_code": 200}
    assert server.requests[0][1]["User-Agent"] == "QuarloTest/1"
    assert await f.scrape(url) == result
    assert await f.search("anything", 3) == []


async def test_redirects_are_followed_by_hand(server, loopback_allowed, logs):
    server.routes["/r0"] = (301, {"Location": "/a/r1"}, "")
    server.routes["/a/r1"] = (302, {"Location": "../b/./r2?x=1"}, "")
    server.routes["/b/r2"] = (307, {"Location": "?y=2"}, "")
    server.routes["/b/r2?y=2"] = (308, {"Location": server.url("/r4")}, "")
    server.routes["/r4"] = (303, {"Location": "/final"}, "")
    server.routes["/final"] = html("<p>end</p>")
    f = WebFetcher(check_robots=False)
    result = await f.fetch(server.url("/r0"))
    assert result["text"] == "end" and result["url"] == server.url("/r0")
    assert server.paths() == ["/r0", "/a/r1", "/b/r2?x=1", "/b/r2?y=2", "/r4", "/final"]
    server.routes["/final"] = (302, {"Location": "/sixth"}, "")
    assert await f.fetch(server.url("/r0")) == {}
    assert logs[-1] == {"event": "scrape_failed", "url": server.url("/r0"),
                        "error": "too many redirects fetching " + server.url("/r0"), "backend": "WebFetcher",
                        "log_level": "warning"}
    assert "/sixth" not in server.paths()
    server.requests.clear()
    assert await WebFetcher(check_robots=False, max_redirects=0).fetch(server.url("/r0")) == {}
    assert server.paths() == ["/r0"]


@pytest.mark.parametrize("target", ["http://169.254.10.10/latest/meta-data", "http://localhost/", "file:///etc/passwd",
                                    "http://[::ffff:10.0.0.1]/", "gopher://127.0.0.1/"])
async def test_redirect_to_refused_target_is_never_requested(server, loopback_allowed, logs, target):
    server.routes["/hop"] = (302, {"Location": target}, "")
    assert await WebFetcher(check_robots=False).fetch(server.url("/hop")) == {}
    assert server.paths() == ["/hop"]
    assert logs[-1]["event"] == "scrape_failed"


async def test_statuses_are_retried_then_logged(server, loopback_allowed, logs):
    server.routes["/gone"] = (404, {}, "gone")
    server.routes["/noloc"] = (302, {}, "")
    f = WebFetcher(check_robots=False)
    assert await f.fetch(server.url("/gone")) == {}
    assert server.paths() == ["/gone"] * 4
    assert logs[-1]["event"] == "scrape_failed" and "404" in logs[-1]["error"]
    assert await f.fetch(server.url("/noloc")) == {}
    assert server.paths().count("/noloc") == 4


async def test_size_cap(server, loopback_allowed, logs):
    cache = WebCache()
    f = WebFetcher(check_robots=False, max_response_size=100, cache=cache)
    server.routes["/exact"] = html("x" * 100)
    server.routes["/over"] = html("x" * 101)
    server.routes["/declared"] = (200, {"Content-Length": "5000000000"}, "")
    assert (await f.fetch(server.url("/exact")))["text"] == "x" * 100
    assert await f.fetch(server.url("/over")) == {}
    assert logs == [] and await cache.get(server.url("/over")) is None

    def lying(handler):
        # Declares a huge body and starts sending it: reading stops at the cap.
        handler.send_response(200)
        handler.send_header("Content-Length", "50000000")
        handler.end_headers()
        try:
            for _ in range(50000):
                handler.wfile.write(b"y" * 1000)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return None

    server.routes["/lying"] = lying
    assert await WebFetcher(check_robots=False).fetch(server.url("/lying")) == {}


async def test_cache_and_robots(site, logs):
    site.routes["/robots.txt"] = (200, {}, "User-agent: *\nDisallow: /private\n")
    site.routes["/page"] = html(PAGE)
    site.routes["/private"] = html(PAGE)
    cache = WebCache()
    f = WebFetcher(cache=cache)
    first = await f.fetch(site.url("/page"))
    assert await f.fetch(site.url("/page")) is first
    assert site.paths() == ["/robots.txt", "/page"]
    assert await f.fetch(site.url("/private")) == {}
    assert "/private" not in site.paths() and logs == []
    assert f._rate_limiter._timestamps == {site.server_address[0]: f._rate_limiter._timestamps[site.server_address[0]]}


async def test_undecodable_and_plain_bodies(server, loopback_allowed):
    server.routes["/bytes"] = (200, {"Content-Type": "text/html"}, b"<p>caf\xe9 \xff</p>")
    server.routes["/json"] = (200, {"Content-Type": "application/json"}, b'  {"a": 1}  ')
    f = WebFetcher(check_robots=False)
    assert (await f.fetch(server.url("/bytes")))["text"] == "caf\ufffd \ufffd"
    assert (await f.fetch(server.url("/json")))["text"] == '{"a": 1}'


async def test_guard_raises_before_anything():
    f = WebFetcher()
    for url, message in [("http://127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
                         ("ftp://example.com/", "Blocked scheme: ftp"), ("not a url", None)]:
        with pytest.raises(ValueError) as info:
            await f.fetch(url)
        if message:
            assert str(info.value) == message
    with pytest.raises(ValueError, match="Blocked host: localhost"):
        await f.scrape("http://localhost/")


def test_construction_and_user_agent():
    f = WebFetcher()
    assert f._user_agent in ALL_UAS
    assert WebFetcher(user_agent="")._user_agent in ALL_UAS
    assert WebFetcher(user_agent="Mine")._user_agent == "Mine"
    assert (f._timeout, f._max_retries, f._max_response_size, f._cache, f._check_robots, f._max_redirects) == (
        30.0, 3, 5000000, None, True, 5)
    assert f._rate_limiter._max_per_second == 5


@pytest.mark.parametrize("proxy, want", [
    ("http://p.test:3128", "http://p.test:3128"),
    ({"server": "http://p.test:3128"}, "http://p.test:3128"),
    ({"server": "http://p.test:3128", "username": "u"}, "http://p.test:3128"),
    ({"server": "http://old@P.test:3128/x?y", "username": "u", "password": "p"}, "http://u:p@p.test:3128/x?y"),
    ({"server": "socks5://p.test", "username": "u", "password": "p"}, "socks5://u:p@p.test"),
])
def test_resolve_proxy_url(proxy, want):
    assert _resolve_proxy_url(proxy) == want


def test_resolve_proxy_url_errors():
    with pytest.raises(KeyError):
        _resolve_proxy_url({"username": "u"})
    with pytest.raises(ValueError, match="Port"):
        _resolve_proxy_url({"server": "http://p.test:99999", "username": "u", "password": "p"})


async def test_cookies_and_proxy(server, loopback_allowed, logs):
    from quarlo.infrastructure.web import ssrf

    server.routes["/c"] = html("<p>c</p>")
    f = WebFetcher(check_robots=False)
    await f.fetch(server.url("/c"), cookies=[{"name": "sid", "value": "1"}, {"name": "lang", "value": "en"}])
    assert server.requests[-1][1]["Cookie"] == "sid=1; lang=en"

    # The loopback server stands in for a forward proxy: it receives the absolute URL.
    ssrf._resolve_names_for_testing({"public.test": ["93.184.216.34"]})
    server.routes["http://public.test/page"] = html("<p>via proxy</p>")
    proxy = {"server": server.url("/"), "username": "user", "password": "secret"}
    result = await f.fetch("http://public.test/page", proxy=proxy)
    assert result["text"] == "via proxy"
    path, headers = server.requests[-1]
    assert path == "http://public.test/page"
    assert headers["Proxy-Authorization"] == "Basic dXNlcjpzZWNyZXQ="
    assert await f.fetch("http://public.test/page2", proxy={"username": "u"}) == {}
    assert logs[-1]["event"] == "scrape_failed" and "server" in logs[-1]["error"]


async def test_cancelled_fetch_aborts_its_transfer(loopback_allowed):
    import asyncio
    import socket
    import threading

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    closed = threading.Event()

    def silent():
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(60)
            try:
                while conn.recv(4096):
                    pass
                closed.set()  # the fetcher hung up
            except OSError:
                pass

    threading.Thread(target=silent, daemon=True).start()
    f = WebFetcher(timeout=60, check_robots=False, max_retries=1)
    try:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(f.fetch(f"http://127.0.0.1:{listener.getsockname()[1]}/"), 0.3)
        assert await asyncio.get_running_loop().run_in_executor(None, closed.wait, 20)
    finally:
        listener.close()


def test_fetcher_errors_are_the_http_clients_one_family():
    import urllib.error

    import quarlo.http

    assert fetcher.HTTPError is quarlo.http.HTTPClientError
    assert fetcher.HTTPStatusError is quarlo.http.HTTPError
    assert issubclass(fetcher.HTTPStatusError, fetcher.HTTPError)
    for cls in (quarlo.http.HTTPConnectionError, quarlo.http.HTTPTimeoutError):
        assert issubclass(cls, fetcher.HTTPError)
    assert issubclass(fetcher.HTTPStatusError, urllib.error.HTTPError)


@pytest.fixture
def attempt_errors(monkeypatch):
    """Runs a fetch's attempts once and keeps the error each one raised."""
    errors = []

    async def once(factory, max_retries, retryable_exceptions):
        try:
            return await factory()
        except retryable_exceptions as e:
            errors.append(e)
            raise

    monkeypatch.setattr(fetcher, "with_retry", once)
    return errors


async def test_status_failure_is_the_http_status_error(server, loopback_allowed, attempt_errors, logs):
    import quarlo.http

    server.routes["/gone"] = (404, {"Content-Type": "text/plain", "X-Why": "moved"}, "gone for good")
    url = server.url("/gone")
    assert await WebFetcher(check_robots=False).fetch(url) == {}
    [error] = attempt_errors
    assert type(error) is quarlo.http.HTTPError
    assert isinstance(error, fetcher.HTTPStatusError) and isinstance(error, fetcher.HTTPError)
    assert (error.status_code, error.code, error.reason, error.url) == (404, 404, "Not Found", url)
    assert error.headers["x-why"] == "moved" and error.kind == "status"
    assert error.body == "gone for good"
    assert error.read() == b"gone for good" and error.read() == b""  # the raw body, read once
    assert logs[-1]["event"] == "scrape_failed" and logs[-1]["error"] == str(error)


async def test_connection_failure_is_a_connection_error(loopback_allowed, attempt_errors, logs):
    import socket

    import quarlo.http

    with socket.socket() as s:  # a port nothing listens on
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    url = f"http://127.0.0.1:{port}/"
    assert await WebFetcher(check_robots=False).fetch(url) == {}
    [error] = attempt_errors
    assert isinstance(error, quarlo.http.HTTPConnectionError) and isinstance(error, fetcher.HTTPError)
    assert not isinstance(error, fetcher.HTTPStatusError)
    assert error.url == url and error.kind == "connect"


async def test_old_except_clauses_still_catch_everything(server, loopback_allowed, monkeypatch):
    """`except fetcher.HTTPError` catches status, connection and time-out failures alike."""
    import socket

    server.routes["/500"] = (500, {}, "boom")
    caught = []

    async def once(factory, max_retries, retryable_exceptions):
        try:
            return await factory()
        except fetcher.HTTPError as e:
            caught.append(type(e).__name__)
            return {}

    monkeypatch.setattr(fetcher, "with_retry", once)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"http://127.0.0.1:{s.getsockname()[1]}/"
    f = WebFetcher(check_robots=False)
    assert await f.fetch(server.url("/500")) == {} and await f.fetch(closed) == {}
    assert caught == ["HTTPError", "HTTPConnectionError"]


def test_fields_are_typed_state_not_instance_attributes():
    from quarlo.infrastructure.web import BaseScraper

    cache = WebCache()
    f = WebFetcher(timeout=5, user_agent="UA", max_retries=1, max_response_size=10, cache=cache, check_robots=0,
                   max_redirects=2)
    assert isinstance(f, BaseScraper) and issubclass(WebFetcher, BaseScraper)
    assert not hasattr(f, "__dict__")
    assert (f._timeout, f._user_agent, f._max_retries, f._max_response_size, f._cache, f._check_robots,
            f._max_redirects) == (5.0, "UA", 1, 10, cache, False, 2)
    assert f._rate_limiter is f._rate_limiter and f._rate_limiter is not WebFetcher()._rate_limiter
    with pytest.raises(AttributeError):
        f._user_agent = "other"  # fixed at construction
    with pytest.raises(TypeError, match="timeout must be a number, not str"):
        WebFetcher(timeout="slow")
    with pytest.raises(TypeError, match="max_redirects must be an int, not float"):
        WebFetcher(max_redirects=1.5)


async def test_a_python_subclass_keeps_the_state(server, loopback_allowed):
    class Counting(WebFetcher):
        def __init__(self, **kwargs):
            super().__init__(check_robots=False, **kwargs)
            self.fetches = 0

        async def fetch(self, url, cookies=None, proxy=None):
            self.fetches += 1
            return await super().fetch(url, cookies=cookies, proxy=proxy)

    server.routes["/p"] = html("<p>p</p>")
    f = Counting(user_agent="Sub")
    assert (await f.scrape(server.url("/p")))["text"] == "p"
    assert f.fetches == 1 and f._user_agent == "Sub"


async def test_silent_server_is_a_timeout_error(loopback_allowed, attempt_errors):
    import socket

    import quarlo.http

    with socket.socket() as listener:  # accepts connections and never answers
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        url = f"http://127.0.0.1:{listener.getsockname()[1]}/"
        assert await WebFetcher(timeout=0.3, check_robots=False).fetch(url) == {}
    [error] = attempt_errors
    assert isinstance(error, quarlo.http.HTTPTimeoutError) and isinstance(error, TimeoutError)
    assert isinstance(error, fetcher.HTTPError) and error.kind == "timeout"


@pytest.fixture
def unlimited_rate(monkeypatch):
    """New fetchers get a rate limiter that lets every request of the test through at once."""
    from quarlo.infrastructure.web.rate_limiter import RateLimiter

    monkeypatch.setattr(fetcher, "RateLimiter", lambda: RateLimiter(max_per_second=100000))


async def test_concurrent_fetches_wait_together(counting_server, loopback_allowed, unlimited_rate):
    # Transfers wait for the network on the HTTP client's I/O thread, not on worker threads: 200
    # answers held until all 200 requests are open are all awaited at the same moment (a pool of
    # worker threads would hold ~16 at a time, and the server would give up waiting after 20 s).
    import asyncio

    server = counting_server(delay=0, gather=200)
    f = WebFetcher(check_robots=False, max_retries=0)
    results = await asyncio.gather(*(f.fetch(server.url(f"/p{i}")) for i in range(200)))
    assert all(r["text"] == "slow page" and r["status_code"] == 200 for r in results)
    assert server.served == 200
    assert server.peak == 200


async def test_cancelled_fetches_free_at_once(counting_server, loopback_allowed, unlimited_rate):
    # Forty fetches of a silent server, cancelled while they wait: each drops its connection, and a
    # fetch of another server then runs at once (nothing is left holding a thread).
    import asyncio

    silent = counting_server(delay=None)
    fast = counting_server(delay=0)
    f = WebFetcher(timeout=60, check_robots=False, max_retries=0)
    tasks = [asyncio.create_task(f.fetch(silent.url(f"/s{i}"))) for i in range(40)]
    for _ in range(1000):
        if silent.peak >= 40:
            break
        await asyncio.sleep(0.01)
    assert silent.peak == 40
    for t in tasks:
        t.cancel()
    done = await asyncio.gather(*tasks, return_exceptions=True)
    assert all(isinstance(d, asyncio.CancelledError) for d in done)
    page = await asyncio.wait_for(f.fetch(fast.url("/after")), 30)
    assert page["text"] == "slow page"
    for _ in range(1000):
        if silent.dropped == 40:
            break
        await asyncio.sleep(0.01)
    assert silent.dropped == 40
