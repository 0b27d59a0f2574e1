from typing import Any

from quarlo.memory.feedback import FeedbackType

__all__ = ["ScoringPolicyTuner", "TuningReport"]

_POSITIVE: frozenset[FeedbackType]
_NEGATIVE: frozenset[FeedbackType]
_WEIGHT_KEYS: tuple[str, ...]
_FEEDBACK_FETCH_LIMIT: int

class TuningReport:
    tenant: str
    evaluated_pairs: int
    baseline_accuracy: float
    best_accuracy: float
    adopted: bool
    weights: dict[str, float] | None
    reason: str
    def __init__(
        self, tenant: str, evaluated_pairs: int, baseline_accuracy: float, best_accuracy: float, adopted: bool,
        weights: dict[str, float] | None = None, reason: str = "",
    ) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

class ScoringPolicyTuner:
    def __init__(
        self, read_repo: Any, feedback_source: Any, policy_store: Any, *, min_pairs: int = 10, samples: int = 200,
        margin: float = 0.02, seed: int = 42,
    ) -> None: ...
    async def tune(self, tenant: str) -> TuningReport: ...
    async def _build_pairs(self, tenant: str) -> list[tuple[Any, Any, Any]]: ...
    async def _incumbent(self, tenant: str) -> dict[str, float]: ...
    def _candidates(self) -> list[dict[str, float]]: ...
    @staticmethod
    def _accuracy(weights: dict[str, float], pairs: list[tuple[Any, Any, Any]]) -> float: ...
