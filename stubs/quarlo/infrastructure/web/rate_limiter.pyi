"""A per-host request rate limiter over a sliding one-second window."""

class RateLimiter:
    """Keeps a client to at most max_per_second requests per host within any one second.
    acquire(host) waits, holding the limiter's one fair lock, until a request may go."""
    def __init__(self, max_per_second: int = 5) -> None: ...
    async def acquire(self, host: str) -> None:
        """Waits until one more request to `host` fits in its one-second window, then counts it."""
