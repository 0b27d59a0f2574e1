from quarlo.runtime.evaluation.confidence.assessor import InMemoryConfidenceAssessor as InMemoryConfidenceAssessor

__all__ = ["InMemoryConfidenceAssessor"]
