import asyncio
from typing import Any, Awaitable, Callable, TypeVar

from quarlo.memory.contracts import MemoryScope
from quarlo.memory.record import MemoryRecord

_T = TypeVar("_T")

class QuotaEnforcer:
    """Refuses a store when the tenant has reached its record count or content byte quota."""
    def __init__(self, read_repo: Any) -> None: ...
    async def check_quota(self, scope: MemoryScope) -> None: ...
    def tenant_lock(self, tenant_id: str) -> asyncio.Lock: ...
    async def store_within_quota(self, scope: MemoryScope, store: Callable[[], Awaitable[_T] | _T]) -> _T: ...

__all__ = ["QuotaEnforcer"]
