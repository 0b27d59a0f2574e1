"""Source selection: SourceRule, SourceSelectionPolicy and SourceSelectionExecutor."""
from typing import Any, TypeVar

_L = TypeVar("_L", bound=list[Any])

class SourceRule:
    """Priority, score weight and on/off switch of one source."""
    source_id: str
    priority: float
    weight: float
    enabled: bool
    def __init__(self, source_id: str, priority: float = 1.0, weight: float = 1.0, enabled: bool = True) -> None: ...

class SourceSelectionPolicy:
    """Which candidates survive a search and in what order, source by source."""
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
    """Applies a SourceSelectionPolicy: filter_sources, then apply_weights, then sort_by_priority.
    The policy is read afresh at every call."""
    def __init__(self, policy: SourceSelectionPolicy) -> None: ...
    @property
    def _policy(self) -> SourceSelectionPolicy: ...
    def filter_sources(self, candidates: list[Any]) -> list[Any]:
        """A new list of the candidates that pass the rule switch, allow and block lists, minimum score and
        provider, content-type and tag filters, in input order."""
    def apply_weights(self, candidates: _L) -> _L:
        """Multiplies each candidate's score by its source's weight in place; returns the same list."""
    def sort_by_priority(self, candidates: list[Any]) -> list[Any]:
        """A new list ordered by source priority, then score, highest first; ties keep their order."""

__all__ = ["SourceRule", "SourceSelectionPolicy", "SourceSelectionExecutor"]
