"""The backend factory: builtin names, registered names and class paths to memory stores."""
from typing import Any

from quarlo.memory.backend import MemoryBackend

__all__ = ["BUILTIN_BACKENDS", "create_backend", "resolve_backend_class", "_TWIN_ABC_HINT"]

BUILTIN_BACKENDS: dict[str, tuple[str, str, str | None]]
_TWIN_ABC_HINT: str

def resolve_backend_class(spec: str, registry: Any = None) -> type[MemoryBackend]:
    """The MemoryBackend class for `spec`: a builtin name, else a name in `registry`, else a class path ('pkg.mod:Class' or 'pkg.mod.Class'). MemoryOperationError MEMORY_BACKEND_UNKNOWN or MEMORY_BACKEND_INVALID otherwise."""
def create_backend(
    spec: str, url: str | None = None, options: dict[str, Any] | None = None, registry: Any = None,
) -> MemoryBackend:
    """A new store of the class `spec` resolves to, built from keyword arguments: the URL under the class's URL argument (path, dsn or url; dropped for 'memory'; a subclass of a builtin store whose constructor names no `url` takes it as its parent does), then `options`. MEMORY_BACKEND_INVALID_OPTIONS for a TypeError of the constructor, MEMORY_BACKEND_DEPENDENCY_MISSING for an ImportError."""
