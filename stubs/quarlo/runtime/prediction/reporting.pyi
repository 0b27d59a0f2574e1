"""Calibration and audit reports over one namespace's prediction rows."""
import enum
from collections.abc import Mapping, Sequence
from typing import Final

from quarlo.runtime.prediction.contracts import (
    ContradictionVerdict, PredictionStatus, PredictionView, UnreadablePrediction, Verdict)

class InsufficientData(str):
    """The type of INSUFFICIENT_DATA: the one value a rate holds when its support is below the caller's floor."""

INSUFFICIENT_DATA: Final[InsufficientData]

class ConfidenceStratum(enum.StrEnum):
    """A calibration stratum: one confidence band, or the predictions that stated no confidence."""
    DECILE = "decile"
    UNSTATED = "unstated"

class CalibrationBucket:
    """The calibration figures of one stratum."""
    def __init__(
        self, stratum: ConfidenceStratum, lower: float | None, upper: float | None, n: int, settled: int,
        abandoned: int, correct: int, partial: int, incorrect: int, unknown: int, rate: float | InsufficientData,
        error_mean: float | None, error_n: int, distinct_reference_classes: int,
    ) -> None: ...
    @property
    def stratum(self) -> ConfidenceStratum:
        """Which ConfidenceStratum this bucket is."""
    @property
    def lower(self) -> float | None:
        """The band's lower edge (bands read [lower, upper)); None for the UNSTATED stratum."""
    @property
    def upper(self) -> float | None:
        """The band's upper edge; None for the UNSTATED stratum."""
    @property
    def n(self) -> int:
        """Readable rows in the stratum."""
    @property
    def settled(self) -> int:
        """Of them, rows whose status is settled."""
    @property
    def abandoned(self) -> int:
        """Of them, rows whose status is abandoned."""
    @property
    def correct(self) -> int:
        """Settled rows with verdict correct."""
    @property
    def partial(self) -> int:
        """Settled rows with verdict partial."""
    @property
    def incorrect(self) -> int:
        """Settled rows with verdict incorrect."""
    @property
    def unknown(self) -> int:
        """Settled rows with verdict unknown."""
    @property
    def rate(self) -> float | InsufficientData:
        """The stratum's accuracy, or INSUFFICIENT_DATA when its support is below the floor."""
    @property
    def error_mean(self) -> float | None:
        """The mean signed numeric error of the rows that carry one; None when none does."""
    @property
    def error_n(self) -> int:
        """Rows that carry a numeric error."""
    @property
    def distinct_reference_classes(self) -> int:
        """Distinct reference classes behind the rate: the count the floor is held against."""

class CalibrationReport:
    """Calibration of one namespace's predictions by stated-confidence band."""
    def __init__(
        self, buckets: tuple[CalibrationBucket, ...], n: int, unreadable: int, settled: int, abandoned: int,
        correct: int, partial_excluded: int, incorrect: int, unknown: int, settlement_rate: float,
        abandonment_rate: float, distinct_reference_classes: int, strata_below_floor: int,
        settled_mass_below_floor: int, majority_class_rate: float, set_level_rate: float | InsufficientData,
        distinct_hypothesis_sets: int, scored_hypothesis_sets: int, min_n: int,
    ) -> None: ...
    @property
    def buckets(self) -> tuple[CalibrationBucket, ...]:
        """The strata's CalibrationBucket records, as a tuple."""
    @property
    def n(self) -> int:
        """Readable rows."""
    @property
    def unreadable(self) -> int:
        """Unreadable rows."""
    @property
    def settled(self) -> int:
        """Readable rows whose status is settled."""
    @property
    def abandoned(self) -> int:
        """Readable rows whose status is abandoned."""
    @property
    def correct(self) -> int:
        """Settled rows with verdict correct."""
    @property
    def partial_excluded(self) -> int:
        """Settled rows with verdict partial; no accuracy figure counts them."""
    @property
    def incorrect(self) -> int:
        """Settled rows with verdict incorrect."""
    @property
    def unknown(self) -> int:
        """Settled rows with verdict unknown."""
    @property
    def settlement_rate(self) -> float:
        """Settled rows over readable rows."""
    @property
    def abandonment_rate(self) -> float:
        """Abandoned rows over readable rows."""
    @property
    def distinct_reference_classes(self) -> int:
        """Distinct reference classes among the readable rows."""
    @property
    def strata_below_floor(self) -> int:
        """Buckets whose rate is INSUFFICIENT_DATA."""
    @property
    def settled_mass_below_floor(self) -> int:
        """Settled rows inside those buckets."""
    @property
    def majority_class_rate(self) -> float:
        """The larger of correct and incorrect over their sum."""
    @property
    def set_level_rate(self) -> float | InsufficientData:
        """The hit rate over hypothesis sets, or INSUFFICIENT_DATA."""
    @property
    def distinct_hypothesis_sets(self) -> int:
        """Hypothesis sets seen."""
    @property
    def scored_hypothesis_sets(self) -> int:
        """Hypothesis sets that were scored."""
    @property
    def min_n(self) -> int:
        """The support floor the report was built with."""

_TERMINAL: Final[frozenset[PredictionStatus]]

def _partition(rows: Sequence[object]) -> tuple[list[PredictionView], list[UnreadablePrediction]]: ...

class PredictionAuditReport:
    """The predictions of one namespace that need a reviewer's attention."""
    def __init__(
        self, trust_gate_armed: bool, overdue: tuple[str, ...], self_observed: tuple[str, ...],
        only_unusable_evidence: tuple[str, ...], opposition_flagged: tuple[str, ...] | ContradictionVerdict,
        unreadable: tuple[str, ...],
    ) -> None: ...
    @property
    def trust_gate_armed(self) -> bool:
        """Whether the caller's trust gate is armed, as the caller stated it; nothing in the report depends on it."""
    @property
    def overdue(self) -> tuple[str, ...]:
        """Ids of readable predictions whose status is OVERDUE, as a tuple."""
    @property
    def self_observed(self) -> tuple[str, ...]:
        """Ids of readable predictions whose view is self-observed."""
    @property
    def only_unusable_evidence(self) -> tuple[str, ...]:
        """Ids of readable predictions that have evidence and none of it usable."""
    @property
    def opposition_flagged(self) -> tuple[str, ...] | ContradictionVerdict:
        """Ids a contradiction check flagged, or NOT_EVALUATED when no check ran (an empty tuple: it ran and found nothing)."""
    @property
    def unreadable(self) -> tuple[str, ...]:
        """Ids of the unreadable rows."""

def build_audit(
    views: Sequence[PredictionView | UnreadablePrediction], *, trust_gate_armed: bool
) -> PredictionAuditReport:
    """The audit report of report rows: overdue, self-observed, only-unusable-evidence and unreadable ids, each in
    input order; opposition_flagged is NOT_EVALUATED (no contradiction check runs here)."""
def build_calibration(
    views: Sequence[PredictionView | UnreadablePrediction], *, min_n: int, bucket_count: int = 10
) -> CalibrationReport:
    """The calibration report of report rows: one bucket per confidence band and one for unstated confidence, each
    rate INSUFFICIENT_DATA where fewer than min_n distinct reference classes scored in it."""
def _require_floor(min_n: object) -> int: ...
def _stratum_index(confidence: float, bucket_count: int) -> int: ...
def _bucket(
    members: Sequence[PredictionView], *, stratum: ConfidenceStratum, lower: float | None, upper: float | None,
    floor: int,
) -> CalibrationBucket: ...
def _set_level(
    readable: Sequence[PredictionView], unreadable: Sequence[UnreadablePrediction], *, floor: int
) -> tuple[float | InsufficientData, int, int]: ...
def _verdicts(settled: Sequence[PredictionView]) -> dict[Verdict, int]: ...
def _classes(views: Sequence[PredictionView]) -> int: ...
def _share(part: int, whole: int) -> float: ...
def _mean(values: Sequence[float]) -> float | None: ...

__all__ = [
    "INSUFFICIENT_DATA",
    "CalibrationBucket",
    "CalibrationReport",
    "ConfidenceStratum",
    "InsufficientData",
    "PredictionAuditReport",
    "build_audit",
    "build_calibration",
]
