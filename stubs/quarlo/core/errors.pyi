"""Errors of service registration and resolution."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ServiceNotFoundError", "CircularDependencyError", "DuplicateServiceError", "ScopeError"]

class ServiceNotFoundError(QuarloError):
    """No service is registered under the name."""
    def __init__(self, service: str) -> None: ...

class CircularDependencyError(QuarloError):
    """A service was met again while it was still being built."""
    def __init__(self, chain: list[str]) -> None: ...

class DuplicateServiceError(QuarloError):
    """A service or factory name is already registered."""
    def __init__(self, service: str) -> None: ...

class ScopeError(QuarloError):
    """A scoped service was resolved without a scope."""
    def __init__(self, message: str = "Scoped service resolved outside scope") -> None: ...
