"""The exceptions of heuristic reflection (the classes of quarlo.runtime.reflection.types.errors)."""
from quarlo.runtime.reflection.types.errors import (
    ReflectionAnalyzerError as ReflectionAnalyzerError,
    ReflectionBudgetExceededError as ReflectionBudgetExceededError,
    ReflectionError as ReflectionError,
    ReflectionNotFoundError as ReflectionNotFoundError,
    ReflectionStrategyError as ReflectionStrategyError,
    ReflectionTimeoutError as ReflectionTimeoutError,
)

__all__ = [
    "ReflectionAnalyzerError",
    "ReflectionBudgetExceededError",
    "ReflectionError",
    "ReflectionNotFoundError",
    "ReflectionStrategyError",
    "ReflectionTimeoutError",
]
