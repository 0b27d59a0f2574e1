"""The confidence calculation of heuristic reflection."""
from quarlo.runtime.reflection.confidence.calculator import (
    InMemoryConfidenceCalculator as InMemoryConfidenceCalculator,
)

__all__ = [
    "InMemoryConfidenceCalculator",
]
