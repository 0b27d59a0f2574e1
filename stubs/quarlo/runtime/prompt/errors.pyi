"""The prompt runtime's exceptions."""
from typing import Any

from quarlo.errors.base import QuarloError

class PromptRuntimeError(QuarloError):
    """Root of the prompt runtime's errors."""

class CompositionError(PromptRuntimeError):
    """Prompt composition failed."""
    component: str | None
    def __init__(self, message: str, component: str | None = None) -> None: ...

class ValidationError(PromptRuntimeError):
    """A prompt failed validation."""
    validator: str | None
    severity: str
    def __init__(self, message: str, validator: str | None = None, severity: str = "error") -> None: ...

class TransformationError(PromptRuntimeError):
    """A prompt transformation failed."""
    transformer: str | None
    def __init__(self, message: str, transformer: str | None = None) -> None: ...

class OptimizationError(PromptRuntimeError):
    """A prompt optimization failed."""
    optimizer: str | None
    def __init__(self, message: str, optimizer: str | None = None) -> None: ...

class ContextCollectionError(PromptRuntimeError):
    """Collecting the prompt context failed."""
    source: str | None
    def __init__(self, message: str, source: str | None = None) -> None: ...

class TokenLimitExceededError(PromptRuntimeError):
    """A prompt's token estimate is over its limit."""
    token_count: int
    limit: int
    def __init__(self, token_count: int, limit: int) -> None: ...

class EmptyPromptError(PromptRuntimeError):
    """Composition left the prompt empty."""
    def __init__(self) -> None: ...

class MissingComponentError(PromptRuntimeError):
    """A required prompt component is missing."""
    component: str
    def __init__(self, component: str) -> None: ...
