from typing import Any

from quarlo.runtime.evaluation.types.models import (EvaluationContext, EvaluationRecommendation, EvaluationReport,
                                                    QualityAssessment)

class InMemoryReportGenerator:
    def __init__(self) -> None: ...
    async def generate(
        self,
        scores: dict[str, float],
        quality_assessment: QualityAssessment,
        confidence: float,
        recommendations: list[EvaluationRecommendation],
        context: EvaluationContext | Any,
    ) -> EvaluationReport: ...

__all__ = ["InMemoryReportGenerator"]
