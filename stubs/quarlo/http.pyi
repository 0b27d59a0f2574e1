"""Errors of the HTTP client: one family for every HTTP caller of quarlo."""
import urllib.error

class HTTPClientError(urllib.error.URLError):
    """A failed HTTP exchange. `url` is the address asked for, credentials removed."""
    url: str
    kind: str

class HTTPError(HTTPClientError, urllib.error.HTTPError):
    """The server answered with a status outside 2xx; read() gives the raw error body once."""
    body: str
    @property
    def status_code(self) -> int: ...

class HTTPConnectionError(HTTPClientError):
    """No connection could be made (refused, unresolved name, TLS) or it was lost."""

class HTTPTimeoutError(HTTPClientError, TimeoutError):
    """Connecting, or a wait for data, took longer than the time-out."""
