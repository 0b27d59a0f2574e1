"""The enumerations, errors and records of the evaluation framework."""
from quarlo.runtime.evaluation.types.enums import EscalationPolicy as EscalationPolicy
from quarlo.runtime.evaluation.types.enums import EvaluationStatus as EvaluationStatus
from quarlo.runtime.evaluation.types.enums import EvaluationType as EvaluationType
from quarlo.runtime.evaluation.types.enums import HumanReviewPolicy as HumanReviewPolicy
from quarlo.runtime.evaluation.types.enums import MetricType as MetricType
from quarlo.runtime.evaluation.types.enums import QualityCategory as QualityCategory
from quarlo.runtime.evaluation.types.enums import RecommendationPriority as RecommendationPriority
from quarlo.runtime.evaluation.types.enums import RecommendationType as RecommendationType
from quarlo.runtime.evaluation.types.errors import EvaluationBudgetExceededError as EvaluationBudgetExceededError
from quarlo.runtime.evaluation.types.errors import EvaluationError as EvaluationError
from quarlo.runtime.evaluation.types.errors import EvaluationEvaluatorError as EvaluationEvaluatorError
from quarlo.runtime.evaluation.types.errors import EvaluationMetricError as EvaluationMetricError
from quarlo.runtime.evaluation.types.errors import EvaluationNotFoundError as EvaluationNotFoundError
from quarlo.runtime.evaluation.types.errors import EvaluationScoringError as EvaluationScoringError
from quarlo.runtime.evaluation.types.errors import EvaluationStrategyError as EvaluationStrategyError
from quarlo.runtime.evaluation.types.errors import EvaluationTimeoutError as EvaluationTimeoutError
from quarlo.runtime.evaluation.types.models import AgentContext as AgentContext
from quarlo.runtime.evaluation.types.models import EvaluationChunk as EvaluationChunk
from quarlo.runtime.evaluation.types.models import EvaluationContext as EvaluationContext
from quarlo.runtime.evaluation.types.models import EvaluationMetric as EvaluationMetric
from quarlo.runtime.evaluation.types.models import EvaluationMetrics as EvaluationMetrics
from quarlo.runtime.evaluation.types.models import EvaluationObjective as EvaluationObjective
from quarlo.runtime.evaluation.types.models import EvaluationPolicies as EvaluationPolicies
from quarlo.runtime.evaluation.types.models import EvaluationRecommendation as EvaluationRecommendation
from quarlo.runtime.evaluation.types.models import EvaluationReport as EvaluationReport
from quarlo.runtime.evaluation.types.models import EvaluationRequest as EvaluationRequest
from quarlo.runtime.evaluation.types.models import EvaluationResult as EvaluationResult
from quarlo.runtime.evaluation.types.models import EvaluationScore as EvaluationScore
from quarlo.runtime.evaluation.types.models import ExecutionResult as ExecutionResult
from quarlo.runtime.evaluation.types.models import GoalContext as GoalContext
from quarlo.runtime.evaluation.types.models import KnowledgeContext as KnowledgeContext
from quarlo.runtime.evaluation.types.models import MemoryContext as MemoryContext
from quarlo.runtime.evaluation.types.models import PlanContext as PlanContext
from quarlo.runtime.evaluation.types.models import QualityAssessment as QualityAssessment
from quarlo.runtime.evaluation.types.models import ResourceUsage as ResourceUsage
from quarlo.runtime.evaluation.types.models import ResponseContext as ResponseContext
from quarlo.runtime.evaluation.types.models import ToolContext as ToolContext

__all__ = [
    "EscalationPolicy",
    "EvaluationStatus",
    "EvaluationType",
    "HumanReviewPolicy",
    "MetricType",
    "QualityCategory",
    "RecommendationPriority",
    "RecommendationType",
    "EvaluationBudgetExceededError",
    "EvaluationError",
    "EvaluationEvaluatorError",
    "EvaluationMetricError",
    "EvaluationNotFoundError",
    "EvaluationScoringError",
    "EvaluationStrategyError",
    "EvaluationTimeoutError",
    "AgentContext",
    "EvaluationChunk",
    "EvaluationContext",
    "EvaluationMetric",
    "EvaluationMetrics",
    "EvaluationObjective",
    "EvaluationPolicies",
    "EvaluationRecommendation",
    "EvaluationReport",
    "EvaluationRequest",
    "EvaluationResult",
    "EvaluationScore",
    "ExecutionResult",
    "GoalContext",
    "KnowledgeContext",
    "MemoryContext",
    "PlanContext",
    "QualityAssessment",
    "ResourceUsage",
    "ResponseContext",
    "ToolContext",
]
