"""Memory selection: the fifteen selection features, the linear decision model and the selection gate."""
from collections.abc import Mapping
from typing import Any

from quarlo.memory.retrieval import RetrievalResult

FEATURE_NAMES: tuple[str, ...]

def build_features(result: RetrievalResult, candidates: list[RetrievalResult]) -> list[float]:
    """The fifteen features (FEATURE_NAMES order) of the hit `result` judged against the ranked list `candidates`: its score and signals, rank and score statistics of the list, record quality fields, age in days and its type profile."""

class LinearDecisionModel:
    """A linear selection model: the sum of weight x feature over FEATURE_NAMES plus the bias, unscaled."""
    def __init__(self, weights: Mapping[str, float], bias: float = 0.0) -> None: ...
    @classmethod
    def from_mapping(cls, payload: Mapping[str, Any]) -> LinearDecisionModel:
        """The model of a decoded selection model file: 'feature_names' must equal FEATURE_NAMES, 'weights' must hold every name, 'bias' defaults to 0.0. ValueError names what differs."""
    @property
    def feature_names(self) -> tuple[str, ...]:
        """(arg0: handle) -> tuple"""
    def score(self, features: list[float]) -> float:
        """The raw linear value of a fifteen-feature vector (ValueError for another length)."""

class SelectionGate:
    """Keeps the hits whose feature vector the model scores strictly above the threshold, in their order, cut to a ceiling. A model that raises is reported once per model type and the gate keeps every hit."""
    def __init__(self, model: Any, threshold: float = 0.0) -> None: ...
    def select_with_features(self, candidates: list[RetrievalResult],
                             ceiling: int | None) -> tuple[list[RetrievalResult], dict[str, list[float]]]:
        """(kept hits cut to `ceiling`, map record id -> feature vector of every hit seen)."""
    def select(self, candidates: list[RetrievalResult], ceiling: int | None) -> list[RetrievalResult]:
        """The kept hits of select_with_features."""

__all__ = ["FEATURE_NAMES", "build_features", "LinearDecisionModel", "SelectionGate"]