"""The exceptions of the evaluation framework."""
from typing import Any, Mapping

from quarlo.errors.base import QuarloError

class EvaluationError(QuarloError):
    """Root of the evaluation framework's exceptions; built like QuarloError (message, code "UNKNOWN_ERROR" by default, details)."""

class EvaluationTimeoutError(EvaluationError):
    """An evaluation ran past its time limit. Message "Evaluation timed out after <timeout>s", code
    "EVALUATION_TIMEOUT", details {"timeout": timeout}."""
    def __init__(self, timeout: float) -> None: ...

class EvaluationBudgetExceededError(EvaluationError):
    """An evaluation exhausted a budget. Message "Evaluation budget exceeded: <budget_type>", code
    "EVALUATION_BUDGET_EXCEEDED", details {"budget_type", "limit", "actual"}."""
    def __init__(self, budget_type: str, limit: float, actual: float) -> None: ...

class EvaluationStrategyError(EvaluationError):
    """An evaluation strategy failed; built like EvaluationError."""
class EvaluationEvaluatorError(EvaluationError):
    """An evaluator failed; built like EvaluationError."""
class EvaluationScoringError(EvaluationError):
    """A scorer failed; built like EvaluationError."""
class EvaluationMetricError(EvaluationError):
    """A metric failed; built like EvaluationError."""

class EvaluationNotFoundError(EvaluationError):
    """No evaluation has the id. Message "Evaluation '<evaluation_id>' not found", code
    "EVALUATION_NOT_FOUND", details {"evaluation_id": evaluation_id}."""
    def __init__(self, evaluation_id: str) -> None: ...
