"""An in-memory cache of page results keyed by URL, with one time-to-live and a size bound."""
from typing import Any

class WebCache:
    """Keeps page results (maps) by their URL, exactly as given, for ttl_seconds each and at most
    max_size of them; a store on a full cache first evicts the entry stored longest ago. The map
    stored is the map handed out: nothing is copied."""
    def __init__(self, ttl_seconds: int = 300, max_size: int = 1000) -> None: ...
    async def get(self, url: str) -> dict[str, Any] | None:
        """The map stored under `url` when it is younger than the time-to-live, else None (an expired
        entry is removed)."""
    async def set(self, url: str, data: dict[str, Any]) -> None:
        """Stores `data` under `url`, evicting the oldest entry first when the cache is full. Raises
        ValueError when max_size is below 1."""
    async def invalidate(self, url: str) -> None:
        """Removes the entry under `url`, if any."""
