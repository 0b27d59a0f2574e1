"""The records of the evaluation framework: the context of a run, its scores, and the request and
outcome records of an evaluation."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import (
    EscalationPolicy,
    EvaluationStatus,
    EvaluationType,
    HumanReviewPolicy,
    MetricType,
    QualityCategory,
    RecommendationPriority,
    RecommendationType,
)

class ResourceUsage:
    """Resources one evaluation consumed."""
    tokens: int
    cost: float
    duration_ms: float
    def __init__(self, tokens: int = ..., cost: float = ..., duration_ms: float = ...) -> None: ...

class ExecutionResult:
    """The outcome of the run being evaluated. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    output: dict[str, Any]
    success: bool
    error: str | None
    duration_ms: float
    metadata: dict[str, Any]
    def __init__(self, output: dict[str, Any] = ..., success: bool = ..., error: str | None = ..., duration_ms: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class GoalContext:
    """The goal the run pursued."""
    goal_id: str
    goal_description: str
    goal_status: str
    goal_metrics: dict[str, Any]
    def __init__(self, goal_id: str = ..., goal_description: str = ..., goal_status: str = ..., goal_metrics: dict[str, Any] = ...) -> None: ...

class AgentContext:
    """The agent that performed the run."""
    agent_id: str
    agent_type: str
    agent_config: dict[str, Any]
    agent_metrics: dict[str, Any]
    def __init__(self, agent_id: str = ..., agent_type: str = ..., agent_config: dict[str, Any] = ..., agent_metrics: dict[str, Any] = ...) -> None: ...

class ResponseContext:
    """The answer the run produced."""
    response_id: str
    response_content: str
    response_quality: float
    response_metrics: dict[str, Any]
    def __init__(self, response_id: str = ..., response_content: str = ..., response_quality: float = ..., response_metrics: dict[str, Any] = ...) -> None: ...

class PlanContext:
    """The plan the run made."""
    plan_id: str
    plan_content: str
    plan_quality: float
    plan_metrics: dict[str, Any]
    def __init__(self, plan_id: str = ..., plan_content: str = ..., plan_quality: float = ..., plan_metrics: dict[str, Any] = ...) -> None: ...

class ToolContext:
    """The tool calls of the run."""
    tool_calls: list[dict[str, Any]]
    tool_results: list[dict[str, Any]]
    tool_metrics: dict[str, Any]
    def __init__(self, tool_calls: list[dict[str, Any]] = ..., tool_results: list[dict[str, Any]] = ..., tool_metrics: dict[str, Any] = ...) -> None: ...

class KnowledgeContext:
    """The knowledge retrieval of the run."""
    knowledge_queries: list[str]
    knowledge_results: list[dict[str, Any]]
    knowledge_metrics: dict[str, Any]
    def __init__(self, knowledge_queries: list[str] = ..., knowledge_results: list[dict[str, Any]] = ..., knowledge_metrics: dict[str, Any] = ...) -> None: ...

class MemoryContext:
    """The memory operations of the run."""
    memory_operations: list[dict[str, Any]]
    memory_results: list[dict[str, Any]]
    memory_metrics: dict[str, Any]
    def __init__(self, memory_operations: list[dict[str, Any]] = ..., memory_results: list[dict[str, Any]] = ..., memory_metrics: dict[str, Any] = ...) -> None: ...

class EvaluationObjective:
    """What the run was meant to achieve."""
    objective_id: str
    description: str
    success_criteria: list[str]
    priority: float
    metadata: dict[str, Any]
    def __init__(self, objective_id: str = ..., description: str = ..., success_criteria: list[str] = ..., priority: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationMetric:
    """A metric that a request asks for."""
    metric_id: str
    metric_name: str
    metric_type: MetricType
    weight: float
    threshold: float | None
    metadata: dict[str, Any]
    def __init__(self, metric_id: str = ..., metric_name: str = ..., metric_type: MetricType = ..., weight: float = ..., threshold: float | None = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationPolicies:
    """The limits and preferences under which evaluations run."""
    score_threshold: float
    confidence_threshold: float
    retry_recommendation: bool
    escalation_policy: EscalationPolicy | None
    human_review_policy: HumanReviewPolicy | None
    max_evaluations: int
    timeout: float
    def __init__(self, score_threshold: float = ..., confidence_threshold: float = ..., retry_recommendation: bool = ..., escalation_policy: EscalationPolicy | None = ..., human_review_policy: HumanReviewPolicy | None = ..., max_evaluations: int = ..., timeout: float = ...) -> None: ...

class EvaluationContext:
    """Everything one evaluation sees: the single argument of every evaluator and metric."""
    execution_id: str
    execution_result: ExecutionResult
    evaluation_type: EvaluationType
    objective: EvaluationObjective | None
    goal_context: GoalContext | None
    agent_context: AgentContext | None
    response_context: ResponseContext | None
    plan_context: PlanContext | None
    tool_context: ToolContext | None
    knowledge_context: KnowledgeContext | None
    memory_context: MemoryContext | None
    metadata: dict[str, Any]
    def __init__(self, execution_id: str = ..., execution_result: ExecutionResult = ..., evaluation_type: EvaluationType = ..., objective: EvaluationObjective | None = ..., goal_context: GoalContext | None = ..., agent_context: AgentContext | None = ..., response_context: ResponseContext | None = ..., plan_context: PlanContext | None = ..., tool_context: ToolContext | None = ..., knowledge_context: KnowledgeContext | None = ..., memory_context: MemoryContext | None = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationScore:
    """One scored criterion."""
    score_id: str
    metric_name: str
    score: float
    weight: float
    normalized_score: float
    confidence: float
    reasoning: str
    metadata: dict[str, Any]
    def __init__(self, score_id: str = ..., metric_name: str = ..., score: float = ..., weight: float = ..., normalized_score: float = ..., confidence: float = ..., reasoning: str = ..., metadata: dict[str, Any] = ...) -> None: ...

class QualityAssessment:
    """The verdict on an evaluation's overall score."""
    assessment_id: str
    quality_category: QualityCategory
    quality_score: float
    threshold: float
    reasoning: str
    strengths: list[str]
    weaknesses: list[str]
    metadata: dict[str, Any]
    def __init__(self, assessment_id: str = ..., quality_category: QualityCategory = ..., quality_score: float = ..., threshold: float = ..., reasoning: str = ..., strengths: list[str] = ..., weaknesses: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationRecommendation:
    """One piece of advice drawn from an evaluation."""
    recommendation_id: str
    recommendation_type: RecommendationType
    priority: RecommendationPriority
    description: str
    rationale: str
    estimated_impact: float
    metadata: dict[str, Any]
    def __init__(self, recommendation_id: str = ..., recommendation_type: RecommendationType = ..., priority: RecommendationPriority = ..., description: str = ..., rationale: str = ..., estimated_impact: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationReport:
    """A summary of one evaluation. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    report_id: str
    summary: str
    score_breakdown: dict[str, float]
    quality_assessment: QualityAssessment
    confidence: float
    recommendations: list[EvaluationRecommendation]
    metadata: dict[str, Any]
    def __init__(self, report_id: str = ..., summary: str = ..., score_breakdown: dict[str, float] = ..., quality_assessment: QualityAssessment = ..., confidence: float = ..., recommendations: list[EvaluationRecommendation] = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationMetrics:
    """The run statistics of one evaluation."""
    duration_ms: float
    evaluators_run: int
    scores_calculated: int
    confidence_assessed: bool
    recommendations_generated: int
    resource_usage: ResourceUsage
    metadata: dict[str, Any]
    def __init__(self, duration_ms: float = ..., evaluators_run: int = ..., scores_calculated: int = ..., confidence_assessed: bool = ..., recommendations_generated: int = ..., resource_usage: ResourceUsage = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationRequest:
    """One evaluation asked of the runtime."""
    execution_id: str
    execution_result: ExecutionResult
    evaluation_type: EvaluationType
    objective: EvaluationObjective | None
    metrics: list[EvaluationMetric] | None
    strategy: str | None
    policies: EvaluationPolicies | None
    timeout: float
    metadata: dict[str, Any] | None
    def __init__(self, execution_id: str = ..., execution_result: ExecutionResult = ..., evaluation_type: EvaluationType = ..., objective: EvaluationObjective | None = ..., metrics: list[EvaluationMetric] | None = ..., strategy: str | None = ..., policies: EvaluationPolicies | None = ..., timeout: float = ..., metadata: dict[str, Any] | None = ...) -> None: ...

class EvaluationResult:
    """The outcome of one evaluation. A plain value record: every field, its numbers included, is stored as given, with no validation."""
    evaluation_id: str
    execution_id: str
    evaluation_type: EvaluationType
    status: EvaluationStatus
    scores: dict[str, float]
    overall_score: float
    confidence: float
    quality_assessment: QualityAssessment
    recommendations: list[EvaluationRecommendation]
    metrics: EvaluationMetrics
    report: EvaluationReport
    metadata: dict[str, Any]
    def __init__(self, evaluation_id: str = ..., execution_id: str = ..., evaluation_type: EvaluationType = ..., status: EvaluationStatus = ..., scores: dict[str, float] = ..., overall_score: float = ..., confidence: float = ..., quality_assessment: QualityAssessment = ..., recommendations: list[EvaluationRecommendation] = ..., metrics: EvaluationMetrics = ..., report: EvaluationReport = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationChunk:
    """One item of a streamed evaluation."""
    event_type: str
    evaluation_id: str
    status: EvaluationStatus | None
    score: EvaluationScore | None
    recommendation: EvaluationRecommendation | None
    summary: str | None
    metadata: dict[str, Any]
    def __init__(self, event_type: str = ..., evaluation_id: str = ..., status: EvaluationStatus | None = ..., score: EvaluationScore | None = ..., recommendation: EvaluationRecommendation | None = ..., summary: str | None = ..., metadata: dict[str, Any] = ...) -> None: ...
