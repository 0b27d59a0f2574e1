"""The prompt optimizer contract and its records."""
import abc
import enum
from typing import Any

class OptimizationLevel(enum.StrEnum):
    """How far optimizers may go; at NONE the engine runs none."""
    NONE = "none"
    MINIMAL = "minimal"
    BALANCED = "balanced"
    AGGRESSIVE = "aggressive"

class QualityImpact(enum.StrEnum):
    """The estimated loss of quality an optimization caused."""
    NONE = "none"
    MINIMAL = "minimal"
    MODERATE = "moderate"
    SIGNIFICANT = "significant"

class OptimizationConstraints:
    """The budget and hints handed to every optimizer."""
    max_tokens: int
    model_context_window: int
    priority_components: list[str]
    preserve_components: list[str]
    optimization_level: OptimizationLevel
    def __init__(self, max_tokens: int, model_context_window: int, priority_components: list[str],
                 preserve_components: list[str], optimization_level: OptimizationLevel = ...) -> None: ...

class OptimizationResult:
    """What one optimizer (or the whole chain) did to the prompt."""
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
    """Shortens or rewrites the prompt text to meet the constraints."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The optimizer's name."""
    @property
    @abc.abstractmethod
    def priority(self) -> int:
        """The running order: lower runs earlier."""
    @abc.abstractmethod
    def optimize(self, prompt: str, context: Any, constraints: OptimizationConstraints) -> OptimizationResult:
        """Returns an OptimizationResult for `prompt`."""
