"""The headless-Chromium and Chrome DevTools scrapers against pages served on loopback (Debian chromium)."""
import pytest

from quarlo.infrastructure.web import NodriverScraper, PlaywrightScraper, WebCache, nodriver, playwright

from .conftest import chromium_or_skip

PAGE = """<!DOCTYPE html><html><head><title>Browser page</title></head><body><nav>menu</nav>
<article id="a"></article><script>document.getElementById('a').textContent = 'built ' + 'by script';</script>
</body></html>"""


@pytest.fixture
def page_server(server, loopback_allowed):
    chromium_or_skip()
    server.routes["/page"] = (200, {"Content-Type": "text/html"}, PAGE)
    server.routes["/robots.txt"] = (404, {}, "")
    server.routes["/to-internal"] = (302, {"Location": "http://169.254.10.10/latest"}, "")
    server.routes["/busy"] = (200, {"Content-Type": "text/html"},
                              "<body><p>x</p><script>setInterval(() => fetch('/poll?' + Math.random()), 100)</script></body>")
    return server


def _fast(module, monkeypatch):
    from quarlo.infrastructure.web.retry import with_retry

    def fast(factory, **kwargs):
        return with_retry(factory, backoff_factor=0, **kwargs)

    monkeypatch.setattr(module, "with_retry", fast)


async def _skip_if_browser_cannot_start(result, logs):
    if result == {} and logs and "Chromium" in logs[-1]["error"]:
        pytest.skip("Chromium cannot start here: " + logs[-1]["error"])


async def test_playwright_renders_with_its_agent_and_cookies(page_server, logs):
    scraper = PlaywrightScraper(timeout=15, check_robots=True, cache=WebCache())
    url = page_server.url("/page")
    result = await scraper.scrape(url, cookies=[{"name": "sid", "value": "42", "url": page_server.url("/")}])
    await _skip_if_browser_cannot_start(result, logs)
    assert result == {"url": url, "title": "Browser page", "text": "built by script", "content": "built by script"}
    page_requests = [h for p, h in page_server.requests if p == "/page"]
    assert page_requests[0]["User-Agent"] == scraper._user_agent
    assert page_requests[0]["Cookie"] == "sid=42"
    assert (await scraper.scrape(url, cookies=None))["text"] == "built by script"  # from the cache
    assert len([p for p in page_server.paths() if p == "/page"]) == 1


async def test_nodriver_renders_with_the_browsers_own_agent(page_server, logs):
    scraper = NodriverScraper(timeout=15)
    url = page_server.url("/page")
    result = await scraper.scrape(url, cookies=[{"name": "a", "value": "1", "url": url}, {"name": "b", "value": "2", "url": url}])
    await _skip_if_browser_cannot_start(result, logs)
    assert result["text"] == "built by script"
    head = [h for p, h in page_server.requests if p == "/page"][0]
    assert head["Cookie"] == "a=1; b=2"
    assert "HeadlessChrome" in head["User-Agent"] or "Chrome" in head["User-Agent"]


class _Opaque:
    pass


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
@pytest.mark.parametrize("cookies, error, message", [
    ([{"name": "sid", "value": float("nan")}], ValueError,
     r"^cookie 'sid' \(cookies\[0\]\) cannot be sent to the browser: 'value' is nan, which JSON cannot carry; "
     r"give a finite number$"),
    ([{"name": "a", "value": "1"}, {"name": "b", "value": "2", "expires": float("inf")}], ValueError,
     r"^cookie 'b' \(cookies\[1\]\) cannot be sent to the browser: 'expires' is inf, which JSON cannot carry"),
    ([{"name": "c", "value": "x", "partitionKey": {"topLevelSite": "s", "n": [1, float("-inf")]}}], ValueError,
     r"^cookie 'c' \(cookies\[0\]\) cannot be sent to the browser: 'partitionKey.n\[1\]' is -inf"),
    ([{"value": "v", "when": _Opaque()}], TypeError,
     r"^cookies\[0\] cannot be sent to the browser: Object of type _Opaque is not JSON serializable; a cookie's "
     r"fields take text, numbers, booleans, None, lists and dicts$"),
    ([{"name": "d", "value": "\ud800"}], ValueError,
     r"^cookie 'd' \(cookies\[0\]\) cannot be sent to the browser: 'value' holds a lone surrogate"),
], ids=["nan", "inf", "nested-inf", "not-json", "lone-surrogate"])
async def test_a_cookie_the_browser_cannot_be_sent_is_refused_by_scrape(logs, cls, cookies, error, message):
    # Refused where the cookies enter, before any guard, cache or browser: not a log line and {}.
    with pytest.raises(error, match=message):
        await cls(timeout=5, max_retries=0, check_robots=False).scrape("http://example.invalid/", cookies=cookies)
    assert not [r for r in logs if r.get("event") == "scrape_failed"]


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
async def test_redirect_to_internal_address_is_blocked_in_the_browser(page_server, logs, monkeypatch, cls):
    module = playwright if cls is PlaywrightScraper else nodriver
    _fast(module, monkeypatch)
    result = await cls(timeout=10, max_retries=0).scrape(page_server.url("/to-internal"))
    await _skip_if_browser_cannot_start(result, logs)
    assert result == {}
    assert logs[-1]["event"] == "scrape_failed" and "ERR_BLOCKED_BY_CLIENT" in logs[-1]["error"]


async def test_network_idle_timeout_fails_the_attempts(page_server, logs, monkeypatch):
    _fast(playwright, monkeypatch)

    class Mine(PlaywrightScraper):
        pass

    result = await Mine(timeout=1.5, max_retries=1).scrape(page_server.url("/busy"))
    await _skip_if_browser_cannot_start(result, logs)
    assert result == {}
    assert logs == [{"event": "scrape_failed", "url": page_server.url("/busy"),
                     "error": "Timeout 1500ms exceeded waiting for networkidle", "backend": "Mine",
                     "log_level": "warning"}]


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
async def test_a_browser_that_takes_no_devtools_connection_did_not_start(server, loopback_allowed, logs, tmp_path,
                                                                         monkeypatch, cls):
    # A stand-in browser that names its DevTools endpoint and never takes a connection there (as a
    # browser on a loaded machine that does not answer in time): its start failed, and says so.
    import socket
    import sys

    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))  # bound, never listening: a connection is refused
    browser = tmp_path / "chromium"
    browser.write_text(
        f"#!{sys.executable}\n"
        "import sys, time\n"
        "profile = next(a.split('=', 1)[1] for a in sys.argv if a.startswith('--user-data-dir='))\n"
        f"open(profile + '/DevToolsActivePort', 'w').write('{closed.getsockname()[1]}\\n/devtools/browser/x\\n')\n"
        "time.sleep(60)\n")
    browser.chmod(0o755)
    monkeypatch.setenv("QUARLO_CHROMIUM", str(browser))
    try:
        result = await cls(timeout=5, check_robots=False, max_retries=0).scrape(server.url("/page"))
    finally:
        closed.close()
    assert result == {}
    assert logs[-1]["error"].startswith("Chromium did not take its DevTools connection: "), logs[-1]
    assert server.paths() == []


async def test_guard_and_options_before_any_browser(monkeypatch):
    with pytest.raises(ValueError, match="Blocked host: localhost"):
        await PlaywrightScraper().scrape("http://localhost/")
    with pytest.raises(ValueError, match="Blocked scheme: file"):
        await NodriverScraper().scrape("file:///etc/passwd")
    s = PlaywrightScraper()
    assert playwright._launch_options(s, None) == {"headless": True}
    assert playwright._launch_options(s, "") == {"headless": True}
    assert playwright._launch_options(s, "http://p:1") == {"headless": True, "proxy": {"server": "http://p:1"}}
    assert playwright._launch_options(s, {"server": "http://p:1", "bypass": "x"})["proxy"] == {"server": "http://p:1",
                                                                                                "bypass": "x"}
    assert nodriver._browser_args({"server": "http://p:2", "username": "u"}) == ["--proxy-server=http://p:2"]
    assert nodriver._browser_args({}) == []
    with pytest.raises(KeyError):
        nodriver._browser_args({"username": "u"})
    assert await s.search("q", max_results=3) == [] and await NodriverScraper().search("q") == []


async def test_playwright_through_an_authenticating_proxy(server, loopback_allowed, logs):
    """The loopback server stands in for a forward proxy that asks for credentials."""
    import base64

    from quarlo.infrastructure.web import ssrf

    chromium_or_skip()
    ssrf._resolve_names_for_testing({"public.test": ["93.184.216.34"]})
    expected = "Basic " + base64.b64encode(b"user:secret").decode()

    def proxied(handler):
        if handler.headers.get("Proxy-Authorization") != expected:
            return (407, {"Proxy-Authenticate": 'Basic realm="proxy"'}, "")
        return (200, {"Content-Type": "text/html"}, "<title>P</title><article>through the proxy</article>")

    server.routes["http://public.test/page"] = proxied
    scraper = PlaywrightScraper(timeout=15, check_robots=False, max_retries=0)
    result = await scraper.scrape("http://public.test/page",
                                  proxy={"server": server.url("/"), "username": "user", "password": "secret"})
    await _skip_if_browser_cannot_start(result, logs)
    assert result["text"] == "through the proxy"


async def test_page_host_goes_to_the_address_the_guard_judged(server, loopback_allowed, logs):
    """A name the guard resolved to the loopback server reaches it, whatever the system resolver says."""
    from quarlo.infrastructure.web import ssrf

    chromium_or_skip()
    ssrf._resolve_names_for_testing({"pinned.test": ["127.0.0.1"]})
    server.routes["/page"] = (200, {"Content-Type": "text/html"}, PAGE)
    url = server.url("/page").replace("127.0.0.1", "pinned.test")
    result = await NodriverScraper(timeout=15, check_robots=False, max_retries=0).scrape(url)
    await _skip_if_browser_cannot_start(result, logs)
    assert result["text"] == "built by script"
    assert [h["Host"] for p, h in server.requests if p == "/page"] == [url.split("/")[2]]


def _site_and_canary():
    """A site on 127.0.0.2 and, at the same port on 127.0.0.1, a canary counting every connection
    made to it (the address the system resolver gives loopback names)."""
    from .conftest import LoopbackServer

    class Canary(LoopbackServer):
        connects = 0

        def verify_request(self, request, client_address):
            type(self).connects += 1
            return True

    site = LoopbackServer(host="127.0.0.2", port=0)
    port = site.server_address[1]
    try:
        canary = Canary(host="127.0.0.1", port=port)
    except OSError:
        site.close()
        pytest.skip("cannot listen on 127.0.0.1 and 127.0.0.2 at one port")
    return site, canary, port


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
async def test_page_tricks_reach_no_internal_address(logs, cls):
    """Every connection of the browser passes the egress guard: sub-resources, frames, fetches, form posts
    and WebSockets aimed at loopback names and addresses never reach the canary listening there."""

    from quarlo.infrastructure.web import ssrf

    chromium_or_skip()
    site, canary, port = _site_and_canary()
    tricks = "".join([
        f"<img src='http://127.0.0.1:{port}/img'>",
        f"<img src='http://localhost.:{port}/img'>",
        f"<iframe src='http://[::1]:{port}/frame'></iframe>",
        f"<iframe src='http://2130706433:{port}/frame'></iframe>",
        f"<form id=f method=post action='http://127.0.0.1:{port}/form' target=sink></form><iframe name=sink></iframe>",
        "<script>",
        f"try {{ new WebSocket('ws://127.0.0.1:{port}/ws'); }} catch (e) {{}}",
        f"fetch('http://127.0.0.1:{port}/fetch', {{mode: 'no-cors'}}).catch(() => {{}});",
        "document.getElementById('f').submit();",
        "</script>",
    ])
    site.routes["/page"] = (200, {"Content-Type": "text/html"}, PAGE.replace("</body>", tricks + "</body>"))
    site.routes["/robots.txt"] = (404, {}, "")
    ssrf._allow_addresses_for_testing(["127.0.0.2"])
    try:
        result = await cls(timeout=15, check_robots=False, max_retries=0).scrape(site.url("/page"))
        await _skip_if_browser_cannot_start(result, logs)
        assert result["text"].startswith("built by script")
        assert canary.connects == 0 and canary.requests == []
    finally:
        ssrf._clear_testing_seam()
        for srv in (site, canary):
            srv.close()


def _live_browser_children():
    import os

    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[1]) == os.getpid() and b"quarlo-chromium-" in cmd:
            out.append(int(pid))
    return out


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
async def test_cancelled_scrape_kills_its_browser(server, loopback_allowed, logs, cls):
    import asyncio
    import time

    chromium_or_skip()
    started = []

    def hang(handler):
        started.append(1)
        time.sleep(20)  # the page never arrives while the scrape waits

    server.routes["/hang"] = hang
    scrape = asyncio.ensure_future(cls(timeout=60, check_robots=False, max_retries=0).scrape(server.url("/hang")))
    for _ in range(6000):  # the scrape's own minute: a loaded machine may take most of it to start the browser
        if started or scrape.done():
            break
        await asyncio.sleep(0.01)
    if scrape.done():
        await _skip_if_browser_cannot_start(scrape.result(), logs)
    elif not started:
        scrape.cancel()
        await asyncio.gather(scrape, return_exceptions=True)
        pytest.skip("Chromium did not come up in time here")
    assert started and _live_browser_children()
    scrape.cancel()
    await asyncio.gather(scrape, return_exceptions=True)
    for _ in range(500):  # the browser is killed at once; without that it would load for 60 s
        if not _live_browser_children():
            break
        await asyncio.sleep(0.02)
    assert _live_browser_children() == []


class _ForwardingProxy:
    """A caller's own HTTP proxy on loopback: forwards CONNECT tunnels and absolute-form requests to
    wherever it is asked (it judges nothing) and records every target it forwards."""

    def __init__(self):
        import socket
        import threading

        self.forwarded = []
        self.authorizations = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        import threading

        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        import socket
        import urllib.parse

        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ")
            headers = [line for line in lines[1:] if not line.lower().startswith("proxy-")]
            self.authorizations += [line for line in lines[1:] if line.lower().startswith("proxy-authorization")]
            self.forwarded.append((method, target))
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
            else:
                parts = urllib.parse.urlsplit(target)
                host, port = parts.hostname, parts.port or 80
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                if method == "CONNECT":
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    path = parts.path or "/"
                    if parts.query:
                        path += "?" + parts.query
                    upstream.sendall(f"{method} {path} {version}\r\n".encode() + "\r\n".join(headers).encode() +
                                     b"\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                self._splice(client, upstream)

    @staticmethod
    def _splice(a, b):
        import selectors

        sel = selectors.DefaultSelector()
        sel.register(a, selectors.EVENT_READ, b)
        sel.register(b, selectors.EVENT_READ, a)
        open_ends = 2
        while open_ends:
            for key, _ in sel.select(timeout=10):
                try:
                    data = key.fileobj.recv(16384)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    open_ends -= 1
                    try:
                        key.data.shutdown(1)
                    except OSError:
                        pass
                    continue
                key.data.sendall(data)
            else:
                if not sel.get_map():
                    return

    def close(self):
        self._listener.close()


@pytest.mark.parametrize("cls", [PlaywrightScraper, NodriverScraper])
async def test_callers_proxy_is_chained_behind_the_egress_guard(logs, cls):
    """With the caller's own proxy, every connection of the browser still passes the guard first: the page
    reaches its site through that proxy, and none of its tricks reaches the canary, through it or around it."""
    from quarlo.infrastructure.web import ssrf

    chromium_or_skip()
    site, canary, port = _site_and_canary()
    upstream = _ForwardingProxy()
    tricks = "".join([
        f"<img src='http://127.0.0.1:{port}/img'>",
        f"<img src='http://localhost:{port}/img'>",
        f"<iframe src='http://[::1]:{port}/frame'></iframe>",
        "<script>",
        f"try {{ new WebSocket('ws://127.0.0.1:{port}/ws'); }} catch (e) {{}}",
        f"fetch('http://127.0.0.1:{port}/fetch', {{mode: 'no-cors'}}).catch(() => {{}});",
        f"fetch('http://127.0.0.2:{port}/allowed', {{mode: 'no-cors'}}).catch(() => {{}});",
        "</script>",
    ])
    site.routes["/page"] = (200, {"Content-Type": "text/html"}, PAGE.replace("</body>", tricks + "</body>"))
    site.routes["/allowed"] = (200, {}, "fine")
    ssrf._allow_addresses_for_testing(["127.0.0.2"])
    proxy = (f"http://127.0.0.1:{upstream.port}" if cls is NodriverScraper else
             {"server": f"http://127.0.0.1:{upstream.port}", "username": "user", "password": "secret"})
    try:
        result = await cls(timeout=15, check_robots=False, max_retries=0).scrape(site.url("/page"), proxy=proxy)
        await _skip_if_browser_cannot_start(result, logs)
        assert result["text"].startswith("built by script")
        assert canary.connects == 0 and canary.requests == []
        targets = [t for _, t in upstream.forwarded]
        assert f"http://127.0.0.2:{port}/page" in targets
        assert all("127.0.0.2" in t for t in targets), targets
        assert "/page" in site.paths()
        if cls is PlaywrightScraper:
            assert upstream.authorizations and set(upstream.authorizations) == {
                "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="}
    finally:
        ssrf._clear_testing_seam()
        upstream.close()
        for srv in (site, canary):
            srv.close()


@pytest.mark.parametrize("cls, proxy", [
    (PlaywrightScraper, "socks5://127.0.0.1:1080"),
    (PlaywrightScraper, {"server": "https://proxy.test:443", "username": "u", "password": "hunter22"}),
    (NodriverScraper, {"server": "socks4://127.0.0.1:1080"}),
])
async def test_unchainable_proxies_are_refused_not_bypassed(cls, proxy, logs):
    with pytest.raises(ValueError, match="cannot be chained behind the browser's egress guard; accepted: http://") as info:
        await cls(check_robots=False, max_retries=0).scrape("http://example.com/", proxy=proxy)
    assert "hunter22" not in str(info.value)
