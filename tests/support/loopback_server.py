"""An HTTP server on a loopback address for tests, serving from a thread of its own.

`close()` returns at once: the serving loop waits on the listening socket and on a wake-up socket,
so it needs no polling interval to notice the end (http.server's serve_forever polls every 0.5 s,
which every test paid at teardown). Request threads are daemons and are not waited for, so a
handler that is still sleeping (a stand-in for a slow peer) does not hold the test up.

    srv = LoopbackServer(Handler)           # 127.0.0.1, a free port
    srv.url("/path")                        # "http://127.0.0.1:PORT/path"
    srv.close()

The `loopback_server` fixture of tests/conftest.py starts servers and closes them after the test.
"""
import http.server
import selectors
import socket
import socketserver
import threading


class LoopbackServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, handler, host="127.0.0.1", port=0, start=True):
        super().__init__((host, port), handler)
        self._wake_r, self._wake_w = socket.socketpair()
        self._closed = False
        self._thread = threading.Thread(target=self._serve, name=f"loopback-{self.port}", daemon=True)
        if start:
            self._thread.start()

    @property
    def host(self):
        return self.server_address[0]

    @property
    def port(self):
        return self.server_address[1]

    def url(self, path="/"):
        port = "" if self.port == 80 else f":{self.port}"
        return f"http://{self.host}{port}{path}"

    def start(self):
        if not self._thread.is_alive():
            self._thread.start()
        return self

    def handle_error(self, request, client_address):
        # A client that went away mid-answer (a cancelled or timed-out test request) is expected;
        # anything else is printed as http.server does.
        import sys

        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)

    def _serve(self):
        with selectors.DefaultSelector() as sel:
            sel.register(self, selectors.EVENT_READ)
            sel.register(self._wake_r, selectors.EVENT_READ)
            while True:
                for key, _ in sel.select():
                    if key.fileobj is self._wake_r:
                        return
                    self._handle_request_noblock()

    def close(self):
        if self._closed:
            return
        self._closed = True
        if self._thread.is_alive():
            self._wake_w.send(b"\0")
            self._thread.join()
        self.server_close()
        self._wake_r.close()
        self._wake_w.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def closed_port_url(path="/v1"):
    """An address on loopback that nothing listens on: a connection to it is refused at once."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}{path}"
