"""Status, verdict, error kind and highest grade of a prediction, derived on every read."""
import datetime
from collections.abc import Sequence

from quarlo.runtime.prediction.contracts import (
    Comparator, ComparisonOutcome, Evidence, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind,
    PredictionStatus, Window)

def derive_status(prediction: Prediction, evidence: Sequence[Evidence], now: datetime.datetime) -> PredictionStatus:
    """ABANDONED when abandoned_reason is set, else SETTLED when some evidence settles, else OVERDUE once now is
    past horizon_at, else PENDING."""
def derive_verdict(
    prediction: Prediction, evidence: Sequence[Evidence], comparator: Comparator, now: datetime.datetime
) -> ComparisonOutcome:
    """The comparator's outcome over the settling evidence; UNKNOWN without calling it when nothing settles. An
    ordinary error of the comparator becomes PredictionComparatorError with it as cause."""
def derive_error_kind(evidence: Sequence[Evidence], falsifier: Falsifier, window: Window) -> PredictionErrorKind:
    """The error kind of the latest settling item; UNKNOWN when nothing settles."""
def highest_grade(evidence: Sequence[Evidence], falsifier: Falsifier, window: Window) -> EvidenceGrade:
    """The grade of the first settling usable item; INFERRED when only inferred usable items exist; else UNKNOWN."""
