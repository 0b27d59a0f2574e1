"""Per-tenant scoring weights tuned from relevance feedback."""
from typing import Any

from quarlo.memory.feedback import FeedbackType

__all__ = ["ScoringPolicyTuner", "TuningReport"]

_POSITIVE: frozenset[FeedbackType]
_NEGATIVE: frozenset[FeedbackType]
_WEIGHT_KEYS: tuple[str, ...]
_FEEDBACK_FETCH_LIMIT: int

class TuningReport:
    """The outcome of one tuning run: pairs measured, the incumbent's and the best accuracy, whether new weights were stored (and which), and why."""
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
    def to_dict(self) -> dict[str, Any]:
        """The seven fields as a new dict, in field order."""

class ScoringPolicyTuner:
    """Learns a tenant's composite scoring weights from its relevance feedback: labeled pairs per query, the incumbent weights against `samples` seeded random candidates, and the best map written to the policy store only when it beats the incumbent by `margin`. A search is only run when the policy store can persist the result (supports_policy_persistence and put_scoring_policy); otherwise ValueError before the search. No argument is validated: min_pairs, samples, margin and seed are kept as given."""
    def __init__(
        self, read_repo: Any, feedback_source: Any, policy_store: Any, *, min_pairs: int = 10, samples: int = 200,
        margin: float = 0.02, seed: int = 42,
    ) -> None: ...
    async def tune(self, tenant: str) -> TuningReport:
        """Tunes the tenant's weights; a TuningReport."""
    async def _build_pairs(self, tenant: str) -> list[tuple[Any, Any, Any]]: ...
    async def _incumbent(self, tenant: str) -> dict[str, float]: ...
    def _candidates(self) -> list[dict[str, float]]: ...
    @staticmethod
    def _accuracy(weights: dict[str, float], pairs: list[tuple[Any, Any, Any]]) -> float: ...
