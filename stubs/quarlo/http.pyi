"""Errors of the HTTP client: one family for every HTTP caller of quarlo."""
import urllib.error

class HTTPClientError(urllib.error.URLError):
    """A failed HTTP exchange. `url` is the address asked for, credentials removed."""
    url: str
    kind: str

class HTTPError(HTTPClientError, urllib.error.HTTPError):
    """The server answered with a status outside 2xx: `code` (also `status` and `status_code`), `reason`, `headers`, `url` and `body`, the server's error body as text; read() gives the raw body once."""
    body: str
    @property
    def status_code(self) -> int:
        """The HTTP status of the answer (the same as `code`)."""

class HTTPConnectionError(HTTPClientError):
    """No connection could be made (refused, unresolved name, TLS) or it was lost while sending or reading."""

class HTTPTimeoutError(HTTPClientError, TimeoutError):
    """Connecting, or a wait for data, took longer than the time-out."""
