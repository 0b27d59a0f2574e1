"""The confidence assessor of the evaluation runtime."""
from quarlo.runtime.evaluation.confidence.assessor import InMemoryConfidenceAssessor as InMemoryConfidenceAssessor

__all__ = ["InMemoryConfidenceAssessor"]
