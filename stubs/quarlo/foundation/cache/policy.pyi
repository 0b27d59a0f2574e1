import enum

class CacheScope(enum.StrEnum):
    """Scope of a cached entry; selects the scope letter of policy keys."""
    GLOBAL = "global"
    TENANT = "tenant"
    SESSION = "session"
    REQUEST = "request"

class CachePolicy:
    """How a cache names and keeps entries: time-to-live in seconds (NaN is refused with ValueError), key namespace, scope and version, and settings carried for cache implementations."""
    ttl: float
    namespace: str
    scope: CacheScope
    max_size: int
    eviction: str
    version: int
    compression: bool
    serialization: str
    def __init__(
        self,
        ttl: float = 300.0,
        namespace: str = "",
        scope: CacheScope = CacheScope.GLOBAL,
        max_size: int = 1000,
        eviction: str = "lru",
        version: int = 1,
        compression: bool = False,
        serialization: str = "json",
    ) -> None: ...
