"""Builders of report rows (views and placeholders) for the lesson and reporting tests."""
import datetime as dt

from quarlo.runtime.prediction import (
    BasisRef, CalibrationBasis, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind, PredictionStatus,
    PredictionView, UnreadablePrediction, Verdict)
from quarlo.runtime.prediction.errors import PredictionValidationError

T = dt.datetime(2026, 5, 1, 12)


def view(pid, *, tenant="__default__", status=PredictionStatus.SETTLED, verdict=Verdict.CORRECT,
         kind=PredictionErrorKind.UNKNOWN, grade=EvidenceGrade.CONFIRMED, hset=None, rclass=None, conf=None,
         error=None, settled_at=None, evidence=1, unusable=0, self_observed=False):
    p = Prediction(pid, tenant, "q", "h", Falsifier("exact", "x", None, ("m",)), (), (BasisRef("d", "1"),), conf,
                   T, T + dt.timedelta(days=1), T, "ann", "user", reference_class=rclass, hypothesis_set=hset,
                   abandoned_reason="gone" if status is PredictionStatus.ABANDONED else None)
    if status is PredictionStatus.SETTLED and settled_at is None:
        settled_at = T + dt.timedelta(hours=1)
    return PredictionView(p, status, verdict, error, kind, None, CalibrationBasis.NO_MAP, None, evidence, grade,
                          self_observed, unusable, settled_at=settled_at if status is PredictionStatus.SETTLED else None)


def unreadable(pid, hset=None, tenant="__default__"):
    base = view(pid, hset=hset, tenant=tenant).prediction
    return UnreadablePrediction(prediction=base, error=PredictionValidationError("bad row"))
