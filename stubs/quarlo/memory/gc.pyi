from typing import Any

from quarlo.events import EventEmitter

__all__ = ["GarbageCollector", "get_emitter"]

_emitter: EventEmitter | None

def get_emitter() -> EventEmitter | None: ...

class GarbageCollector:
    def __init__(self, backend: Any) -> None: ...
    async def collect(self) -> int: ...
    async def collect_tenant(self, tenant: str) -> int: ...
