"""The evaluation framework: enumerations, errors, records, configuration, evaluators, registries and
the evaluation runtime (EvaluationRuntime, its pipeline, strategies, history, policies, observability,
confidence, recommendation and report components and scorers).
The contracts are in quarlo.runtime.evaluation.interfaces, the LLM judges in
quarlo.runtime.evaluation.evaluators and the metrics in quarlo.runtime.evaluation.metrics.

The runtime reads the evaluated run's answer from ExecutionResult.output["response"], or
output["answer"] when there is no "response", and its passages from output["contexts"]; nothing
else of the output. The response evaluators and the LLM judges (faithfulness and context relevance,
with a judge_provider) score only what those keys give: without them the judges are never called."""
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
from quarlo.runtime.evaluation.config import EvaluationConfig as EvaluationConfig
from quarlo.runtime.evaluation.evaluators.automatic import AutomaticEvaluator as AutomaticEvaluator
from quarlo.runtime.evaluation.evaluators.goal import GoalEvaluator as GoalEvaluator
from quarlo.runtime.evaluation.evaluators.human_feedback import HumanFeedbackEvaluator as HumanFeedbackEvaluator
from quarlo.runtime.evaluation.evaluators.knowledge_quality import KnowledgeQualityEvaluator as KnowledgeQualityEvaluator
from quarlo.runtime.evaluation.evaluators.memory_quality import MemoryQualityEvaluator as MemoryQualityEvaluator
from quarlo.runtime.evaluation.evaluators.plan import PlanEvaluator as PlanEvaluator
from quarlo.runtime.evaluation.evaluators.response import ResponseEvaluator as ResponseEvaluator
from quarlo.runtime.evaluation.evaluators.tool_result import ToolResultEvaluator as ToolResultEvaluator
from quarlo.runtime.evaluation.evaluators.workflow import WorkflowEvaluator as WorkflowEvaluator
from quarlo.runtime.evaluation.registry.evaluation_registry import InMemoryEvaluationRegistry as InMemoryEvaluationRegistry
from quarlo.runtime.evaluation.registry.evaluator_registry import InMemoryEvaluatorRegistry as InMemoryEvaluatorRegistry
from quarlo.runtime.evaluation.registry.metric_registry import InMemoryMetricRegistry as InMemoryMetricRegistry
from quarlo.runtime.evaluation.registry.scorer_registry import InMemoryScorerRegistry as InMemoryScorerRegistry
from quarlo.runtime.evaluation.registry.strategy_registry import InMemoryStrategyRegistry as InMemoryStrategyRegistry
from quarlo.runtime.evaluation.confidence.assessor import InMemoryConfidenceAssessor as InMemoryConfidenceAssessor
from quarlo.runtime.evaluation.history.manager import InMemoryEvaluationHistoryManager as InMemoryEvaluationHistoryManager
from quarlo.runtime.evaluation.observability import EvaluationObservability as EvaluationObservability
from quarlo.runtime.evaluation.pipeline.pipeline import EvaluationPipeline as EvaluationPipeline
from quarlo.runtime.evaluation.policies.manager import InMemoryEvaluationPolicyManager as InMemoryEvaluationPolicyManager
from quarlo.runtime.evaluation.recommendation.generator import InMemoryRecommendationGenerator as InMemoryRecommendationGenerator
from quarlo.runtime.evaluation.report.generator import InMemoryReportGenerator as InMemoryReportGenerator
from quarlo.runtime.evaluation.runtime import EvaluationRuntime as EvaluationRuntime
from quarlo.runtime.evaluation.scoring.composite import CompositeScorer as CompositeScorer
from quarlo.runtime.evaluation.scoring.multi_criteria import MultiCriteriaScorer as MultiCriteriaScorer
from quarlo.runtime.evaluation.scoring.weighted import WeightedScorer as WeightedScorer
from quarlo.runtime.evaluation.strategies.ai_assisted import AIAssistedStrategy as AIAssistedStrategy
from quarlo.runtime.evaluation.strategies.composite import CompositeStrategy as CompositeStrategy
from quarlo.runtime.evaluation.strategies.human_in_loop import HumanInLoopStrategy as HumanInLoopStrategy
from quarlo.runtime.evaluation.strategies.metric_based import MetricBasedStrategy as MetricBasedStrategy
from quarlo.runtime.evaluation.strategies.rule_based import RuleBasedStrategy as RuleBasedStrategy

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
    "EvaluationConfig",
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
    "InMemoryConfidenceAssessor",
    "AutomaticEvaluator",
    "GoalEvaluator",
    "HumanFeedbackEvaluator",
    "KnowledgeQualityEvaluator",
    "MemoryQualityEvaluator",
    "PlanEvaluator",
    "ResponseEvaluator",
    "ToolResultEvaluator",
    "WorkflowEvaluator",
    "InMemoryEvaluationHistoryManager",
    "EvaluationObservability",
    "EvaluationPipeline",
    "InMemoryEvaluationPolicyManager",
    "InMemoryRecommendationGenerator",
    "InMemoryEvaluationRegistry",
    "InMemoryEvaluatorRegistry",
    "InMemoryMetricRegistry",
    "InMemoryScorerRegistry",
    "InMemoryStrategyRegistry",
    "InMemoryReportGenerator",
    "EvaluationRuntime",
    "CompositeScorer",
    "MultiCriteriaScorer",
    "WeightedScorer",
    "AIAssistedStrategy",
    "CompositeStrategy",
    "HumanInLoopStrategy",
    "MetricBasedStrategy",
    "RuleBasedStrategy",
]
