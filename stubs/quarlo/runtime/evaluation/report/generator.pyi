"""InMemoryReportGenerator: an EvaluationReport with a one-line summary."""
from typing import Any

from quarlo.runtime.evaluation.types.models import (EvaluationContext, EvaluationRecommendation, EvaluationReport,
                                                    QualityAssessment)

class InMemoryReportGenerator:
    """Builds an EvaluationReport from an evaluation's scores, quality assessment, confidence and
    recommendations (held as given, not copied), with a fresh report_id and the summary
    "Overall score: <0.00>; Quality: <category>; Confidence: <0.00>[; <n> recommendation(s)]". Stateless."""
    def __init__(self) -> None: ...
    async def generate(
        self,
        scores: dict[str, float],
        quality_assessment: QualityAssessment,
        confidence: float,
        recommendations: list[EvaluationRecommendation],
        context: EvaluationContext | Any,
    ) -> EvaluationReport:
        """The EvaluationReport (`context` is not read). Never suspends."""

__all__ = ["InMemoryReportGenerator"]
