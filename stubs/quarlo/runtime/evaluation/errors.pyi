"""The exceptions of the evaluation framework (the classes of quarlo.runtime.evaluation.types.errors)."""
from quarlo.runtime.evaluation.types.errors import EvaluationBudgetExceededError as EvaluationBudgetExceededError
from quarlo.runtime.evaluation.types.errors import EvaluationError as EvaluationError
from quarlo.runtime.evaluation.types.errors import EvaluationEvaluatorError as EvaluationEvaluatorError
from quarlo.runtime.evaluation.types.errors import EvaluationMetricError as EvaluationMetricError
from quarlo.runtime.evaluation.types.errors import EvaluationNotFoundError as EvaluationNotFoundError
from quarlo.runtime.evaluation.types.errors import EvaluationScoringError as EvaluationScoringError
from quarlo.runtime.evaluation.types.errors import EvaluationStrategyError as EvaluationStrategyError
from quarlo.runtime.evaluation.types.errors import EvaluationTimeoutError as EvaluationTimeoutError

__all__ = [
    "EvaluationBudgetExceededError",
    "EvaluationError",
    "EvaluationEvaluatorError",
    "EvaluationMetricError",
    "EvaluationNotFoundError",
    "EvaluationScoringError",
    "EvaluationStrategyError",
    "EvaluationTimeoutError",
]
