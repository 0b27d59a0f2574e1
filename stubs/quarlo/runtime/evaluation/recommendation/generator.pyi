from typing import Any

from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationRecommendation, QualityAssessment

class InMemoryRecommendationGenerator:
    def __init__(self) -> None: ...
    async def generate(
        self, quality_assessment: QualityAssessment, confidence: float, context: EvaluationContext | Any
    ) -> list[EvaluationRecommendation]: ...

__all__ = ["InMemoryRecommendationGenerator"]
