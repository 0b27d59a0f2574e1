"""Fixtures of the web-access tests: a loopback HTTP server, the SSRF guard's test seam, captured logs."""
import logging
import http.server
import random
import shutil

import pytest
from loopback_server import LoopbackServer as _SharedLoopbackServer

from quarlo.infrastructure.web import ssrf


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server
        server.requests.append((self.path, dict(self.headers.items())))
        route = server.routes.get(self.path, server.routes.get(self.path.split("?", 1)[0]))
        if route is None:
            route = (404, {}, b"not found")
        if callable(route):
            route = route(self)
            if route is None:
                return
        status, headers, body = route
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        if not any(k.lower() == "content-length" for k in headers):
            self.send_header("Content-Length", str(len(body)))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LoopbackServer(_SharedLoopbackServer):
    def __init__(self, handler=_Handler, host="127.0.0.1", port=0):
        self.routes = {}
        self.requests = []
        super().__init__(handler, host=host, port=port)

    def paths(self):
        return [p for p, _ in self.requests]


@pytest.fixture
def server(loopback_server):
    return loopback_server(_Handler, server_class=LoopbackServer)


@pytest.fixture
def site():
    """A server on port 80 of a loopback address of its own, where robots rules are read from."""
    for _ in range(20):
        host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(1, 254)}"
        try:
            srv = LoopbackServer(host=host, port=80)
            break
        except OSError:
            continue
    else:
        pytest.skip("cannot listen on port 80 of a loopback address")
    ssrf._allow_addresses_for_testing(["127.0.0.1", host])
    yield srv
    srv.close()
    ssrf._clear_testing_seam()


@pytest.fixture
def loopback_allowed():
    """Lets the guard pass 127.0.0.1 (the loopback test servers) for this test only."""
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    yield
    ssrf._clear_testing_seam()


class _Entries(logging.Handler):
    """Collects the entries of the web package's logger: event, fields and level."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.entries = []

    def emit(self, record):
        entry = dict(getattr(record, "quarlo_entry", {"event": record.getMessage()}))
        entry["log_level"] = record.levelname.lower()
        self.entries.append(entry)


@pytest.fixture
def logs():
    logger = logging.getLogger("quarlo.infrastructure.web")
    handler = _Entries()
    saved = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        yield handler.entries
    finally:
        logger.removeHandler(handler)
        logger.setLevel(saved)


def chromium_or_skip():
    if shutil.which("chromium") is None and shutil.which("chromium-browser") is None:
        pytest.skip("Chromium is not installed (Debian package chromium)")


class CountingServer:
    """A loopback server that answers each GET after `delay` seconds and counts the requests that
    are open at once (their peak) and the connections that the client dropped before the answer.
    With `gather`, every answer is held until `gather` requests are open at the same moment (or
    20 s have passed), so a client that cannot hold that many open shows it in `peak` whatever the
    machine's load."""

    def __init__(self, loopback_server, delay, gather=None):
        import http.server
        import threading
        from loopback_server import LoopbackServer

        state = self
        self.lock = threading.Condition()
        self.open = self.peak = self.served = self.dropped = 0
        self.delay = delay
        self.gather = gather

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with state.lock:
                    state.open += 1
                    state.peak = max(state.peak, state.open)
                    if state.gather is not None:
                        state.lock.notify_all()
                        state.lock.wait_for(lambda: state.peak >= state.gather, timeout=20)
                try:
                    if state.delay is None:  # silent: wait until the client hangs up
                        self.connection.settimeout(60)
                        while self.connection.recv(4096):
                            pass
                        with state.lock:
                            state.dropped += 1
                        return
                    import time

                    time.sleep(state.delay)
                    body = b"<html><body><p>slow page</p></body></html>"
                    with state.lock:  # counted before the answer leaves, so a client never sees it first
                        state.served += 1
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                finally:
                    with state.lock:
                        state.open -= 1

            def log_message(self, *args):
                pass

        class Server(LoopbackServer):
            request_queue_size = 512

        self.srv = loopback_server(Handler, server_class=Server)

    def url(self, path="/"):
        return self.srv.url(path)


@pytest.fixture
def counting_server(loopback_server):
    """A factory: counting_server(delay, gather=None) -> a started CountingServer (delay None: never
    answers)."""
    return lambda delay, gather=None: CountingServer(loopback_server, delay, gather)
