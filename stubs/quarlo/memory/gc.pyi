"""On-demand garbage collection of expired memory records."""
from typing import Any

from quarlo.events import EventEmitter

__all__ = ["GarbageCollector", "get_emitter"]

_emitter: EventEmitter | None

def get_emitter() -> EventEmitter | None:
    """The process-wide EventEmitter on which every GarbageCollector emits "memory_gc_started" and "memory_gc_completed" (None without the event facility). Subscribe here."""

class GarbageCollector:
    """Deletes expired memory records through the store's delete_expired. collect() is a maintenance operation that sweeps every tenant of the store; collect_tenant(tenant) sweeps one. Both emit "memory_gc_started" and "memory_gc_completed" on the module emitter (get_emitter())."""
    def __init__(self, backend: Any) -> None: ...
    async def collect(self) -> int:
        """Deletes the expired records of every tenant (a system-wide maintenance sweep, no tenant scope) and returns how many the store deleted."""
    async def collect_tenant(self, tenant: str) -> int:
        """Deletes the expired records of `tenant` and returns how many the store deleted."""
