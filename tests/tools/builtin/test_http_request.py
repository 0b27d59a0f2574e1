import http.server
import json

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
    return checked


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
