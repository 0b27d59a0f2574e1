"""Pages served on loopback: a request handler that answers in one call and logs nothing."""
import http.server


class Pages(http.server.BaseHTTPRequestHandler):
    """A base for the tests' page handlers: `do_GET` of a subclass ends in `answer`."""

    protocol_version = "HTTP/1.1"

    def answer(self, status, body=b"", content_type=None, headers=()):
        """Sends the status, the headers given, the body's length and the body."""
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass
