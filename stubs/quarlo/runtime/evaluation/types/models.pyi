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
    tokens: int
    cost: float
    duration_ms: float
    def __init__(self, tokens: int = ..., cost: float = ..., duration_ms: float = ...) -> None: ...

class ExecutionResult:
    output: dict[str, Any]
    success: bool
    error: str | None
    duration_ms: float
    metadata: dict[str, Any]
    def __init__(self, output: dict[str, Any] = ..., success: bool = ..., error: str | None = ..., duration_ms: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class GoalContext:
    goal_id: str
    goal_description: str
    goal_status: str
    goal_metrics: dict[str, Any]
    def __init__(self, goal_id: str = ..., goal_description: str = ..., goal_status: str = ..., goal_metrics: dict[str, Any] = ...) -> None: ...

class AgentContext:
    agent_id: str
    agent_type: str
    agent_config: dict[str, Any]
    agent_metrics: dict[str, Any]
    def __init__(self, agent_id: str = ..., agent_type: str = ..., agent_config: dict[str, Any] = ..., agent_metrics: dict[str, Any] = ...) -> None: ...

class ResponseContext:
    response_id: str
    response_content: str
    response_quality: float
    response_metrics: dict[str, Any]
    def __init__(self, response_id: str = ..., response_content: str = ..., response_quality: float = ..., response_metrics: dict[str, Any] = ...) -> None: ...

class PlanContext:
    plan_id: str
    plan_content: str
    plan_quality: float
    plan_metrics: dict[str, Any]
    def __init__(self, plan_id: str = ..., plan_content: str = ..., plan_quality: float = ..., plan_metrics: dict[str, Any] = ...) -> None: ...

class ToolContext:
    tool_calls: list[dict[str, Any]]
    tool_results: list[dict[str, Any]]
    tool_metrics: dict[str, Any]
    def __init__(self, tool_calls: list[dict[str, Any]] = ..., tool_results: list[dict[str, Any]] = ..., tool_metrics: dict[str, Any] = ...) -> None: ...

class KnowledgeContext:
    knowledge_queries: list[str]
    knowledge_results: list[dict[str, Any]]
    knowledge_metrics: dict[str, Any]
    def __init__(self, knowledge_queries: list[str] = ..., knowledge_results: list[dict[str, Any]] = ..., knowledge_metrics: dict[str, Any] = ...) -> None: ...

class MemoryContext:
    memory_operations: list[dict[str, Any]]
    memory_results: list[dict[str, Any]]
    memory_metrics: dict[str, Any]
    def __init__(self, memory_operations: list[dict[str, Any]] = ..., memory_results: list[dict[str, Any]] = ..., memory_metrics: dict[str, Any] = ...) -> None: ...

class EvaluationObjective:
    objective_id: str
    description: str
    success_criteria: list[str]
    priority: float
    metadata: dict[str, Any]
    def __init__(self, objective_id: str = ..., description: str = ..., success_criteria: list[str] = ..., priority: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationMetric:
    metric_id: str
    metric_name: str
    metric_type: MetricType
    weight: float
    threshold: float | None
    metadata: dict[str, Any]
    def __init__(self, metric_id: str = ..., metric_name: str = ..., metric_type: MetricType = ..., weight: float = ..., threshold: float | None = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationPolicies:
    score_threshold: float
    confidence_threshold: float
    retry_recommendation: bool
    escalation_policy: EscalationPolicy | None
    human_review_policy: HumanReviewPolicy | None
    max_evaluations: int
    timeout: float
    def __init__(self, score_threshold: float = ..., confidence_threshold: float = ..., retry_recommendation: bool = ..., escalation_policy: EscalationPolicy | None = ..., human_review_policy: HumanReviewPolicy | None = ..., max_evaluations: int = ..., timeout: float = ...) -> None: ...

class EvaluationContext:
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
    recommendation_id: str
    recommendation_type: RecommendationType
    priority: RecommendationPriority
    description: str
    rationale: str
    estimated_impact: float
    metadata: dict[str, Any]
    def __init__(self, recommendation_id: str = ..., recommendation_type: RecommendationType = ..., priority: RecommendationPriority = ..., description: str = ..., rationale: str = ..., estimated_impact: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationReport:
    report_id: str
    summary: str
    score_breakdown: dict[str, float]
    quality_assessment: QualityAssessment
    confidence: float
    recommendations: list[EvaluationRecommendation]
    metadata: dict[str, Any]
    def __init__(self, report_id: str = ..., summary: str = ..., score_breakdown: dict[str, float] = ..., quality_assessment: QualityAssessment = ..., confidence: float = ..., recommendations: list[EvaluationRecommendation] = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationMetrics:
    duration_ms: float
    evaluators_run: int
    scores_calculated: int
    confidence_assessed: bool
    recommendations_generated: int
    resource_usage: ResourceUsage
    metadata: dict[str, Any]
    def __init__(self, duration_ms: float = ..., evaluators_run: int = ..., scores_calculated: int = ..., confidence_assessed: bool = ..., recommendations_generated: int = ..., resource_usage: ResourceUsage = ..., metadata: dict[str, Any] = ...) -> None: ...

class EvaluationRequest:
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
    event_type: str
    evaluation_id: str
    status: EvaluationStatus | None
    score: EvaluationScore | None
    recommendation: EvaluationRecommendation | None
    summary: str | None
    metadata: dict[str, Any]
    def __init__(self, event_type: str = ..., evaluation_id: str = ..., status: EvaluationStatus | None = ..., score: EvaluationScore | None = ..., recommendation: EvaluationRecommendation | None = ..., summary: str | None = ..., metadata: dict[str, Any] = ...) -> None: ...
