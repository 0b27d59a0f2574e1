import urllib.error

class HTTPClientError(urllib.error.URLError):
    url: str
    kind: str

class HTTPError(HTTPClientError, urllib.error.HTTPError):
    body: str

class HTTPConnectionError(HTTPClientError): ...
class HTTPTimeoutError(HTTPClientError, TimeoutError): ...
