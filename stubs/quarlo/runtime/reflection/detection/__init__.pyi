"""Issue detection and improvement generation of heuristic reflection."""
from quarlo.runtime.reflection.detection.issue_detector import (
    InMemoryIssueDetector as InMemoryIssueDetector,
)
from quarlo.runtime.reflection.detection.improvement_generator import (
    InMemoryImprovementGenerator as InMemoryImprovementGenerator,
)

__all__ = [
    "InMemoryIssueDetector",
    "InMemoryImprovementGenerator",
]
