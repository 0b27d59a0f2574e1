"""Errors of the HTTP client, the one family every HTTP caller of quarlo raises (the provider adapters, the web fetcher and search client, the tools). HTTPClientError is the root (a urllib.error.URLError); HTTPError is a status outside 2xx (a urllib.error.HTTPError with `status_code` and `body`, the server's error body); HTTPConnectionError a failed or lost connection; HTTPTimeoutError a time-out (also a TimeoutError). Every `url` has its credentials removed. quarlo.infrastructure.web.fetcher names the root HTTPError and the status error HTTPStatusError: the same classes."""
import urllib.error

__all__ = ["HTTPClientError", "HTTPError", "HTTPConnectionError", "HTTPTimeoutError"]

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
