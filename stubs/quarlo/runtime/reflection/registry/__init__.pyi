"""The in-memory registries of reflection components and results."""
from quarlo.runtime.reflection.registry.analyzer_registry import (
    InMemoryAnalyzerRegistry as InMemoryAnalyzerRegistry,
)
from quarlo.runtime.reflection.registry.confidence_calculator_registry import (
    InMemoryConfidenceCalculatorRegistry as InMemoryConfidenceCalculatorRegistry,
)
from quarlo.runtime.reflection.registry.improvement_generator_registry import (
    InMemoryImprovementGeneratorRegistry as InMemoryImprovementGeneratorRegistry,
)
from quarlo.runtime.reflection.registry.issue_detector_registry import (
    InMemoryIssueDetectorRegistry as InMemoryIssueDetectorRegistry,
)
from quarlo.runtime.reflection.registry.reflection_registry import (
    InMemoryReflectionRegistry as InMemoryReflectionRegistry,
)
from quarlo.runtime.reflection.registry.strategy_registry import (
    InMemoryStrategyRegistry as InMemoryStrategyRegistry,
)

__all__ = [
    "InMemoryAnalyzerRegistry",
    "InMemoryConfidenceCalculatorRegistry",
    "InMemoryImprovementGeneratorRegistry",
    "InMemoryIssueDetectorRegistry",
    "InMemoryReflectionRegistry",
    "InMemoryStrategyRegistry",
]
