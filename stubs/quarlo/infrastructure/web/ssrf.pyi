"""The SSRF guard: refuses URLs that lead to blocked schemes, hosts or internal addresses."""
import ipaddress

BLOCKED_SCHEMES: set[str]
BLOCKED_HOSTS: set[str]
_EXTRA_BLOCKED_V4: list[ipaddress.IPv4Network]

def validate_url(url: str) -> str:
    """Returns `url` unchanged when it may be fetched; raises ValueError otherwise."""
def _reject_if_internal(ip: ipaddress.IPv4Address | ipaddress.IPv6Address | str) -> None: ...
