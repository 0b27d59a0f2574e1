"""The exceptions of heuristic reflection."""
from quarlo.errors.base import QuarloError

class ReflectionError(QuarloError):
    """Root of the reflection exceptions; built like QuarloError (message, code "UNKNOWN_ERROR" by default, details)."""

class ReflectionTimeoutError(ReflectionError):
    """A reflection ran past its time limit. Message "Reflection timed out after <timeout>s", code
    "REFLECTION_TIMEOUT", details {"timeout": timeout}."""
    def __init__(self, timeout: float) -> None: ...

class ReflectionBudgetExceededError(ReflectionError):
    """A reflection exhausted a budget. Message "Reflection budget exceeded: <budget_type>", code
    "REFLECTION_BUDGET_EXCEEDED", details {"budget_type", "limit", "actual"}."""
    def __init__(self, budget_type: str, limit: float, actual: float) -> None: ...

class ReflectionStrategyError(ReflectionError):
    """A reflection strategy failed; built like ReflectionError."""
class ReflectionAnalyzerError(ReflectionError):
    """A reflection analyzer failed; built like ReflectionError."""

class ReflectionNotFoundError(ReflectionError):
    """No reflection has the id. Message "Reflection '<reflection_id>' not found", code
    "REFLECTION_NOT_FOUND", details {"reflection_id": reflection_id}."""
    def __init__(self, reflection_id: str) -> None: ...
