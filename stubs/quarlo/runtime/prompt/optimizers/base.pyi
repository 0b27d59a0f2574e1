import abc
import enum
from typing import Any

class OptimizationLevel(enum.StrEnum):
    NONE = "none"
    MINIMAL = "minimal"
    BALANCED = "balanced"
    AGGRESSIVE = "aggressive"

class QualityImpact(enum.StrEnum):
    NONE = "none"
    MINIMAL = "minimal"
    MODERATE = "moderate"
    SIGNIFICANT = "significant"

class OptimizationConstraints:
    max_tokens: int
    model_context_window: int
    priority_components: list[str]
    preserve_components: list[str]
    optimization_level: OptimizationLevel
    def __init__(self, max_tokens: int, model_context_window: int, priority_components: list[str],
                 preserve_components: list[str], optimization_level: OptimizationLevel = ...) -> None: ...

class OptimizationResult:
    prompt: str
    token_before: int
    token_after: int
    tokens_saved: int
    optimizations_applied: list[str]
    components_trimmed: list[str]
    components_preserved: list[str]
    estimated_quality_impact: QualityImpact
    def __init__(self, prompt: str, token_before: int, token_after: int, tokens_saved: int,
                 optimizations_applied: list[str], components_trimmed: list[str], components_preserved: list[str],
                 estimated_quality_impact: QualityImpact) -> None: ...

class PromptOptimizer(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    @abc.abstractmethod
    def priority(self) -> int: ...
    @abc.abstractmethod
    def optimize(self, prompt: str, context: Any, constraints: OptimizationConstraints) -> OptimizationResult: ...
