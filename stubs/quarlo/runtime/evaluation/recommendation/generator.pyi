"""InMemoryRecommendationGenerator: follow-up recommendations by four fixed rules."""
from typing import Any

from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationRecommendation, QualityAssessment

class InMemoryRecommendationGenerator:
    """Turns a QualityAssessment and a confidence into one to three EvaluationRecommendation records: RETRY
    (HIGH) for a POOR or CRITICAL category, HUMAN_REVIEW (MEDIUM) for a confidence below 0.5, IMPROVE
    (MEDIUM) naming the first three weaknesses, and MAINTAIN (LOW) when none of these applies. Stateless."""
    def __init__(self) -> None: ...
    async def generate(
        self, quality_assessment: QualityAssessment, confidence: float, context: EvaluationContext | Any
    ) -> list[EvaluationRecommendation]:
        """A new list of recommendations, each with a fresh id (`context` is not read). Never suspends."""

__all__ = ["InMemoryRecommendationGenerator"]
