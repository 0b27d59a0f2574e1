"""The legacy memory entry: ten fields, a dictionary form and a time-to-live test."""
import builtins
from collections.abc import Mapping
from datetime import datetime
from typing import Any, TypeVar

from quarlo.memory.types import LifecycleState as LifecycleState, MemoryType as MemoryType

__all__ = ["MemoryEntry", "MemoryType", "LifecycleState"]

_E = TypeVar("_E", bound="MemoryEntry")


class MemoryEntry:
    """A legacy memory record; `timestamp` defaults to the local time as ISO-8601 text."""
    id: str
    type: MemoryType
    content: str
    tenant: str
    timestamp: str
    lifecycle: LifecycleState
    metadata: dict[str, Any]
    embedding: list[float] | None
    ttl: int | None
    version: int
    def __init__(
        self, id: str, type: MemoryType, content: str, tenant: str = "default", timestamp: str = ...,
        lifecycle: LifecycleState = ..., metadata: dict[str, Any] = ..., embedding: list[float] | None = None,
        ttl: int | None = None, version: int = 1,
    ) -> None: ...
    def is_expired(self) -> bool:
        """True when `ttl` is set and more than `ttl` seconds have passed since `timestamp`."""
    def to_dict(self) -> dict[str, Any]:
        """The ten fields keyed by name; type and lifecycle as their value texts."""
    @classmethod
    def from_dict(cls: builtins.type[_E], data: Mapping[str, Any]) -> _E:
        """An entry from its dictionary form: id, type and content required."""
