"""Per-tenant memory quotas on record count and stored content bytes."""
import asyncio
from typing import Any, Awaitable, Callable, TypeVar

from quarlo.memory.contracts import MemoryScope
from quarlo.memory.record import MemoryRecord

_T = TypeVar("_T")

class QuotaEnforcer:
    """Refuses a memory store when the scope's tenant already holds `max_memories` records or `max_storage_bytes` bytes of content (UTF-8), measured through the read repository on every call.

    check_quota alone reserves nothing: two stores that check at the same time may both pass. Run the check and the store together under the tenant's lock (store_within_quota, or `async with tenant_lock(tenant)`) so that concurrent stores of one tenant cannot pass a quota."""
    def __init__(self, read_repo: Any) -> None: ...
    async def check_quota(self, scope: MemoryScope) -> None:
        """Raises MemoryQuotaError when the tenant holds at least `scope.max_memories` records (counted first) or at least `scope.max_storage_bytes` bytes of content; a limit of None skips its measure. Errors of the repository pass through."""
    def tenant_lock(self, tenant_id: str) -> asyncio.Lock:
        """The asyncio.Lock of `tenant_id` on the running event loop: hold it across check_quota and the store it guards."""
    async def store_within_quota(self, scope: MemoryScope, store: Callable[[], Awaitable[_T] | _T]) -> _T:
        """Under the tenant's lock: check_quota(scope), then call `store()` (awaited when it returns an awaitable) and return its result. A refusal raises before `store` is called. The lock and the check are the enforcer's own tenant_lock and check_quota, a subclass's included."""

__all__ = ["QuotaEnforcer"]
