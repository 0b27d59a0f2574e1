"""The recommendation generator of the evaluation runtime."""
from quarlo.runtime.evaluation.recommendation.generator import InMemoryRecommendationGenerator as InMemoryRecommendationGenerator

__all__ = ["InMemoryRecommendationGenerator"]
