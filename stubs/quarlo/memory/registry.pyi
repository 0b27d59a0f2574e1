from typing import Any

from quarlo.core.registry import Registry

__all__ = ["MemoryRegistry"]

class MemoryRegistry(Registry[Any]):
    def get(self, name: str) -> Any: ...
