"""Per-type memory profiles: default time-to-live, base importance, half-life, retrieval boost."""
from typing import Any

from quarlo.memory.types import MemoryType as MemoryType

__all__ = ["TypeProfile", "TYPE_PROFILES", "DEFAULT_PROFILE", "profile_for"]

class TypeProfile:
    """The immutable profile of one memory type. Profiles compare by value and hash."""
    @property
    def default_ttl(self) -> int | None:
        """The time-to-live in seconds given to a new memory of this type that has none; None for no expiry."""
    @property
    def base_importance(self) -> float:
        """The least importance a memory of this type is stored with."""
    @property
    def half_life_days(self) -> float:
        """The time scale, in days, of the type's recency decay."""
    @property
    def retrieval_boost(self) -> float:
        """The factor applied to the type's retrieval score."""
    @property
    def promotable(self) -> bool:
        """Whether consolidation may promote memories of this type."""
    def __init__(
        self,
        default_ttl: int | None = None,
        base_importance: float = 0.3,
        half_life_days: float = 90.0,
        retrieval_boost: float = 1.0,
        promotable: bool = False,
    ) -> None: ...
    def __hash__(self) -> int: ...

TYPE_PROFILES: dict[MemoryType, TypeProfile]
DEFAULT_PROFILE: TypeProfile

def profile_for(memory_type: MemoryType | str | Any | None) -> TypeProfile:
    """The profile of `memory_type` (a MemoryType or its value text); DEFAULT_PROFILE for None or any value that is no memory type. Returns the shared table entry itself."""
