"""Scopes: named caches of service instances chained to a parent scope."""
from typing import Any, TypeVar

__all__ = ["Scope"]

_T = TypeVar("_T")

class Scope:
    """A named cache of service instances keyed by service type. A lookup that misses
    goes on in the parent scope, its parent, and so on."""
    name: str
    @property
    def _parent(self) -> Scope | None: ...
    @property
    def _cache(self) -> dict[type, Any]: ...
    def __init__(self, name: str, parent: Scope | None = None) -> None: ...
    def cache(self, service_type: type, instance: Any) -> None:
        """Stores `instance` under `service_type` in this scope, replacing an earlier entry."""
    def resolve(self, service_type: type[_T], required: bool = False) -> _T | None:
        """The instance cached for `service_type` in this scope or the nearest scope above it. None when
        no scope holds one, or ServiceNotFoundError when `required` is true."""
    def create_child_scope(self, name: str) -> Scope:
        """A new empty scope named `name` with this scope as its parent."""
    def clear(self) -> None:
        """Empties this scope's own cache; parents and children are untouched."""
    def __contains__(self, service_type: object) -> bool: ...
