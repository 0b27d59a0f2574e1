import asyncio
import http.server
import json
import socket
import threading

import pytest
from loopback_server import LoopbackServer

import quarlo.tools.builtin.http_request as http_module
from quarlo.tools.builtin.http_request import HttpRequestTool


class Handler(http.server.BaseHTTPRequestHandler):
    seen = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        Handler.seen.append((self.path, dict(self.headers), body))
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/target")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/missing":
            payload = b"<h1>no such page</h1>"
            self.send_response(404)
        elif self.path == "/big":
            payload = b"x" * 3_000_000
            self.send_response(200)
        else:
            payload = json.dumps({"got": body.decode() or None, "ctype": self.headers.get("Content-Type"),
                                  "x": self.headers.get("X-Test")}).encode()
            self.send_response(200)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


@pytest.fixture(scope="module")
def server():
    with LoopbackServer(Handler) as srv:
        yield srv.url("").rstrip("/")


@pytest.fixture
def allow_loopback(monkeypatch):
    checked = []

    def validate(url):
        checked.append(url)
        if url.startswith("file:"):
            raise ValueError("Blocked scheme: file")
        return url
    monkeypatch.setattr(http_module, "validate_url", validate)
    Handler.seen.clear()
    # The POST itself is pinned to what the guard judges: let it judge the loopback server public.
    ssrf = pytest.importorskip("quarlo.infrastructure.web.ssrf")
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    yield checked
    ssrf._clear_testing_seam()


async def test_post_json_body_and_headers(server, allow_loopback):
    out = await HttpRequestTool().execute(server + "/echo", "post", {"a": 1}, {"X-Test": "yes"}, ignored=1)
    assert list(out) == ["url", "status_code", "text"]
    assert out["url"] == server + "/echo" and out["status_code"] == 200
    echoed = json.loads(out["text"])
    assert json.loads(echoed["got"]) == {"a": 1} and echoed["ctype"] == "application/json" and echoed["x"] == "yes"
    assert allow_loopback == [server + "/echo"]


async def test_post_without_body_sends_none(server, allow_loopback):
    out = await HttpRequestTool().execute(url=server + "/echo", method="POST")
    assert json.loads(out["text"]) == {"got": None, "ctype": None, "x": None}


async def test_post_error_status_and_redirect_are_results(server, allow_loopback):
    tool = HttpRequestTool(timeout=5.0)
    missing = await tool.execute(server + "/missing", "POST")
    assert missing["status_code"] == 404 and "no such page" in missing["text"]
    redirected = await tool.execute(server + "/redirect", "POST")
    assert redirected["status_code"] == 302 and redirected["url"] == server + "/redirect"
    assert [p for p, _, _ in Handler.seen] == ["/missing", "/redirect"]


async def test_post_reads_whole_body(server, allow_loopback):
    out = await HttpRequestTool().execute(server + "/big", "POST")
    assert len(out["text"]) == 3_000_000


async def test_post_refused_url_sends_nothing(allow_loopback):
    with pytest.raises(ValueError, match="^Blocked scheme: file$"):
        await HttpRequestTool().execute("file:///etc/passwd", "POST")
    assert Handler.seen == []


async def test_post_guard_blocks_loopback_by_default(server):
    pytest.importorskip("quarlo.infrastructure.web.ssrf")
    with pytest.raises(ValueError):
        await HttpRequestTool().execute(server + "/echo", "POST")


@pytest.mark.parametrize("method,shown", [("put", "PUT"), (" GET", " GET"), ("delete", "DELETE")])
async def test_unsupported_methods(method, shown, allow_loopback):
    with pytest.raises(ValueError) as e:
        await HttpRequestTool().execute("http://example.org", method)
    assert str(e.value) == f"unsupported method: {shown} (GET and POST only)"
    assert allow_loopback == []


class FakeFetcher:
    created = []

    def __init__(self, timeout=30.0, **kwargs):
        self.timeout = timeout
        self.urls = []
        FakeFetcher.created.append(self)

    async def fetch(self, url):
        self.urls.append(url)
        if url.endswith("/404"):
            return {}
        return {"url": url, "html": "<p>hi</p>", "text": "hi", "status_code": 200}


async def test_get_uses_one_fetcher(monkeypatch):
    FakeFetcher.created = []
    monkeypatch.setattr(http_module, "WebFetcher", FakeFetcher)
    tool = HttpRequestTool(timeout=7.5)
    first = await tool.execute("https://example.org/a", "get", {"ignored": 1}, {"H": "v"})
    second = await tool.execute("https://example.org/b", "Get")
    assert first == {"url": "https://example.org/a", "html": "<p>hi</p>", "text": "hi", "status_code": 200}
    assert second["url"] == "https://example.org/b"
    assert len(FakeFetcher.created) == 1 and FakeFetcher.created[0].timeout == 7.5
    assert tool._fetcher is FakeFetcher.created[0] and vars(tool) == {}
    with pytest.raises(ValueError, match="^fetch failed or blocked: https://example.org/404$"):
        await tool.execute("https://example.org/404")
    given = FakeFetcher()
    await HttpRequestTool(fetcher=given).execute("https://example.org/c")
    assert given.urls == ["https://example.org/c"] and len(FakeFetcher.created) == 2


def test_schema():
    t = HttpRequestTool()
    assert t.name == "http_request"
    assert t.description == "Perform an HTTP GET or POST request to a public URL."
    s = t.input_schema
    assert s == {"type": "object", "properties": {
        "url": {"type": "string", "description": "Target URL"}, "method": {"type": "string", "default": "GET"},
        "body": {"type": "object", "description": "JSON body for POST"}, "headers": {"type": "object"}},
        "required": ["url"]}
    assert s is not t.input_schema and t.required_permissions == []


class Counting:
    """A raw HTTP listener that counts connections; `silent` ones read the request and never answer."""

    def __init__(self, host, port=0, silent=False):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.silent = silent
        self.connections = 0
        self.requests = []
        self.closed_by_peer = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            self.requests.append(data)
            if self.silent:
                conn.settimeout(30)
                try:
                    while conn.recv(4096):
                        pass
                    self.closed_by_peer.set()  # the client gave up on us
                except OSError:
                    pass
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")

    def close(self):
        self.sock.close()


@pytest.fixture
def judged_and_canary():
    """A server on 127.0.0.2 the guard judges public, and a canary on 127.0.0.1 at the same port,
    where the system resolver sends the name "vm" (/etc/hosts) that the guard's resolver maps to
    127.0.0.2."""
    ssrf = pytest.importorskip("quarlo.infrastructure.web.ssrf")
    if socket.gethostbyname("vm") != "127.0.0.1":
        pytest.skip("the host name vm does not resolve to 127.0.0.1 here")
    judged = Counting("127.0.0.2")
    try:
        canary = Counting("127.0.0.1", judged.port)
    except OSError:
        judged.close()
        pytest.skip("cannot listen on 127.0.0.1 and 127.0.0.2 at one port")
    ssrf._allow_addresses_for_testing(["127.0.0.2"])
    ssrf._resolve_names_for_testing({"vm": ["127.0.0.2"]})
    yield judged, canary
    ssrf._clear_testing_seam()
    judged.close()
    canary.close()


@pytest.mark.parametrize("host", ["vm", "vm.", "VM..", "\uff56\uff4d"])
async def test_post_goes_only_to_the_judged_address(judged_and_canary, host):
    judged, canary = judged_and_canary
    out = await HttpRequestTool().execute(f"http://{host}:{judged.port}/hook", "POST", {"a": 1})
    assert out["status_code"] == 200 and out["text"] == "ok"
    assert (judged.connections, canary.connections) == (1, 0)
    assert judged.requests[0].startswith(b"POST /hook HTTP/1.1\r\n")
    assert f"\r\nHost: vm:{judged.port}\r\n".encode() in judged.requests[0]


@pytest.mark.parametrize("headers, shown", [
    ({"X-A": "1\r\nX-Injected: 2"}, "CR, LF and NUL are not allowed"),
    ({"X-A": "1\nX-Injected: 2"}, "CR, LF and NUL are not allowed"),
    ({"X-A\r\nX-Injected": "2"}, "invalid HTTP header name"),
    # The message shows the name's first 60 bytes, which end inside the "é": still the refusal.
    ({"X" * 59 + "\u00e9": "1"}, "^invalid HTTP header name 'X{59}"),
    ({"Host": "internal.example"}, "the Host header cannot be set"),
    ({"hOsT": "vm"}, "the Host header cannot be set"),
])
async def test_post_refuses_header_injection_and_host(judged_and_canary, headers, shown):
    judged, canary = judged_and_canary
    with pytest.raises(ValueError, match=shown):
        await HttpRequestTool().execute(f"http://vm:{judged.port}/hook", "POST", None, headers)
    assert (judged.connections, canary.connections) == (0, 0)


@pytest.mark.parametrize("method", ["POST", "GET"])
async def test_cancelled_call_aborts_its_transfer(method):
    ssrf = pytest.importorskip("quarlo.infrastructure.web.ssrf")
    silent = Counting("127.0.0.1", silent=True)
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    try:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(HttpRequestTool(timeout=60).execute(f"http://127.0.0.1:{silent.port}/", method), 0.3)
        # The connection is closed by the client once the call is cancelled, not after 60 s.
        closed = await asyncio.get_running_loop().run_in_executor(None, silent.closed_by_peer.wait, 20)
        assert closed and silent.connections == 1
    finally:
        ssrf._clear_testing_seam()
        silent.close()


@pytest.mark.parametrize("host", ["vm.", "\uff56\uff4d"])
async def test_get_goes_only_to_the_judged_address(judged_and_canary, host):
    judged, canary = judged_and_canary
    out = await HttpRequestTool(timeout=5).execute(f"http://{host}:{judged.port}/page")
    assert out["status_code"] == 200 and out["html"] == "ok"
    assert judged.connections >= 1 and canary.connections == 0  # the page (and its robots rules)
