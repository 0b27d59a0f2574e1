from typing import Any, TypeVar

_L = TypeVar("_L", bound=list[Any])

class SourceRule:
    source_id: str
    priority: float
    weight: float
    enabled: bool
    def __init__(self, source_id: str, priority: float = 1.0, weight: float = 1.0, enabled: bool = True) -> None: ...

class SourceSelectionPolicy:
    max_per_source: int
    min_score: float
    allowed_sources: list[str] | None
    blocked_sources: list[str] | None
    allowed_providers: list[str] | None
    allowed_content_types: list[str] | None
    required_tags: list[str] | None
    source_rules: dict[str, SourceRule]
    default_priority: float
    default_weight: float
    prefer_recent: bool
    max_age_days: int | None
    def __init__(
        self,
        max_per_source: int = 5,
        min_score: float = 0.3,
        allowed_sources: list[str] | None = None,
        blocked_sources: list[str] | None = None,
        allowed_providers: list[str] | None = None,
        allowed_content_types: list[str] | None = None,
        required_tags: list[str] | None = None,
        source_rules: dict[str, SourceRule] = ...,
        default_priority: float = 1.0,
        default_weight: float = 1.0,
        prefer_recent: bool = False,
        max_age_days: int | None = None,
    ) -> None: ...

class SourceSelectionExecutor:
    def __init__(self, policy: SourceSelectionPolicy) -> None: ...
    @property
    def _policy(self) -> SourceSelectionPolicy: ...
    def filter_sources(self, candidates: list[Any]) -> list[Any]: ...
    def apply_weights(self, candidates: _L) -> _L: ...
    def sort_by_priority(self, candidates: list[Any]) -> list[Any]: ...

__all__ = ["SourceRule", "SourceSelectionPolicy", "SourceSelectionExecutor"]
