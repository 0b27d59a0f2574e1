from typing import Any

from quarlo.memory.backend import MemoryBackend

__all__ = ["BUILTIN_BACKENDS", "create_backend", "resolve_backend_class", "_TWIN_ABC_HINT"]

BUILTIN_BACKENDS: dict[str, tuple[str, str, str | None]]
_TWIN_ABC_HINT: str

def resolve_backend_class(spec: str, registry: Any = None) -> type[MemoryBackend]: ...
def create_backend(
    spec: str, url: str | None = None, options: dict[str, Any] | None = None, registry: Any = None,
) -> MemoryBackend: ...
