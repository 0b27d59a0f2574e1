"""The registry of memory store classes by name."""
from typing import Any

from quarlo.core.registry import Registry

__all__ = ["MemoryRegistry"]

class MemoryRegistry(Registry[Any]):
    """Memory store classes by name, for the backend factory. Registering checks nothing; `get` of a name that is not registered raises MemoryOperationError with code MEMORY_NOT_FOUND."""
    def get(self, name: str) -> Any:
        """The store class registered under `name`; MemoryOperationError (MEMORY_NOT_FOUND) when none is."""
