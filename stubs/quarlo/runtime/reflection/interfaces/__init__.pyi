"""The contracts of analyzers, issue detectors, improvement generators, confidence calculators,
reflection strategies and the reflection runtime."""
from quarlo.runtime.reflection.interfaces.confidence_calculator import (
    ConfidenceCalculatorInterface as ConfidenceCalculatorInterface,
)
from quarlo.runtime.reflection.interfaces.improvement_generator import (
    ImprovementGeneratorInterface as ImprovementGeneratorInterface,
)
from quarlo.runtime.reflection.interfaces.issue_detector import (
    IssueDetectorInterface as IssueDetectorInterface,
)
from quarlo.runtime.reflection.interfaces.analyzer import (
    ReflectionAnalyzerInterface as ReflectionAnalyzerInterface,
)
from quarlo.runtime.reflection.interfaces.runtime import (
    ReflectionRuntimeInterface as ReflectionRuntimeInterface,
)
from quarlo.runtime.reflection.interfaces.strategy import (
    ReflectionStrategyInterface as ReflectionStrategyInterface,
)

__all__ = [
    "ConfidenceCalculatorInterface",
    "ImprovementGeneratorInterface",
    "IssueDetectorInterface",
    "ReflectionAnalyzerInterface",
    "ReflectionRuntimeInterface",
    "ReflectionStrategyInterface",
]
