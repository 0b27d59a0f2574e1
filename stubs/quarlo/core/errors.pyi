from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ServiceNotFoundError", "CircularDependencyError", "DuplicateServiceError", "ScopeError"]

class ServiceNotFoundError(QuarloError):
    def __init__(self, service: str) -> None: ...

class CircularDependencyError(QuarloError):
    def __init__(self, chain: list[str]) -> None: ...

class DuplicateServiceError(QuarloError):
    def __init__(self, service: str) -> None: ...

class ScopeError(QuarloError):
    def __init__(self, message: str = "Scoped service resolved outside scope") -> None: ...
