"""The source selection policy: SourceSelectionPolicy."""
class SourceSelectionPolicy:
    """Which retrieval providers a plan may use (allowed, blocked, at most max_providers) and how many results each returns. provider_weights and min_score are read by no planner."""
    allowed_providers: list[str] | None
    blocked_providers: list[str] | None
    provider_weights: dict[str, float]
    min_score: float
    max_providers: int
    provider_top_k: dict[str, int]
    def __init__(self, allowed_providers: list[str] | None = None, blocked_providers: list[str] | None = None,
                 provider_weights: dict[str, float] = ..., min_score: float = 0.0, max_providers: int = 3,
                 provider_top_k: dict[str, int] = ...) -> None: ...
