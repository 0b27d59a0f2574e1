"""The SSRF guard: refuses URLs that lead to blocked schemes, hosts or internal addresses."""
import ipaddress

BLOCKED_SCHEMES: set[str]
BLOCKED_HOSTS: set[str]
_EXTRA_BLOCKED_V4: list[ipaddress.IPv4Network]
def __dir__() -> list[str]: ...

def validate_url(url: str) -> str:
    """Returns `url` unchanged when it may be fetched; raises ValueError when its scheme is ftp, file or data,
    it has no host, its host is blocked, or its host is or resolves to an internal address. A host name
    that does not resolve is refused as well."""
def _reject_if_internal(ip: ipaddress.IPv4Address | ipaddress.IPv6Address | str) -> None: ...
