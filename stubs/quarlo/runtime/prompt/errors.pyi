from typing import Any

from quarlo.errors.base import QuarloError

class PromptRuntimeError(QuarloError): ...

class CompositionError(PromptRuntimeError):
    component: str | None
    def __init__(self, message: str, component: str | None = None) -> None: ...

class ValidationError(PromptRuntimeError):
    validator: str | None
    severity: str
    def __init__(self, message: str, validator: str | None = None, severity: str = "error") -> None: ...

class TransformationError(PromptRuntimeError):
    transformer: str | None
    def __init__(self, message: str, transformer: str | None = None) -> None: ...

class OptimizationError(PromptRuntimeError):
    optimizer: str | None
    def __init__(self, message: str, optimizer: str | None = None) -> None: ...

class ContextCollectionError(PromptRuntimeError):
    source: str | None
    def __init__(self, message: str, source: str | None = None) -> None: ...

class TokenLimitExceededError(PromptRuntimeError):
    token_count: int
    limit: int
    def __init__(self, token_count: int, limit: int) -> None: ...

class EmptyPromptError(PromptRuntimeError):
    def __init__(self) -> None: ...

class MissingComponentError(PromptRuntimeError):
    component: str
    def __init__(self, component: str) -> None: ...
