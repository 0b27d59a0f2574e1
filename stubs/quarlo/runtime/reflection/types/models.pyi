from typing import Any

from quarlo.runtime.reflection.types.enums import (
    ImprovementPriority,
    ImprovementType,
    IssueSeverity,
    IssueType,
    ReflectionStatus,
    ReflectionType,
)

class ResourceUsage:
    tokens: int
    cost: float
    duration_ms: float
    def __init__(self, tokens: int = ..., cost: float = ..., duration_ms: float = ...) -> None: ...

class ReflectionMetrics:
    duration_ms: float
    analyzers_run: int
    issues_found: int
    improvements_generated: int
    confidence_before: float
    confidence_after: float
    resource_usage: ResourceUsage
    metadata: dict[str, Any]
    def __init__(self, duration_ms: float = ..., analyzers_run: int = ..., issues_found: int = ..., improvements_generated: int = ..., confidence_before: float = ..., confidence_after: float = ..., resource_usage: ResourceUsage = ..., metadata: dict[str, Any] = ...) -> None: ...

class TriggerRule:
    event: str
    reflection_type: ReflectionType
    condition: str
    enabled: bool
    def __init__(self, event: str, reflection_type: ReflectionType, condition: str = ..., enabled: bool = ...) -> None: ...

class ReflectionPolicies:
    max_reflections: int
    budget_tokens: int
    budget_cost: float
    timeout: float
    trigger_rules: list[TriggerRule]
    threshold: float
    selective: bool
    focus_areas: list[str]
    def __init__(self, max_reflections: int = ..., budget_tokens: int = ..., budget_cost: float = ..., timeout: float = ..., trigger_rules: list[TriggerRule] = ..., threshold: float = ..., selective: bool = ..., focus_areas: list[str] = ...) -> None: ...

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

class ExecutionResult:
    output: dict[str, Any]
    success: bool
    error: str | None
    duration_ms: float
    metadata: dict[str, Any]
    def __init__(self, output: dict[str, Any] = ..., success: bool = ..., error: str | None = ..., duration_ms: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionContext:
    execution_id: str
    execution_result: ExecutionResult
    reflection_type: ReflectionType
    goal_context: GoalContext | None
    agent_context: AgentContext | None
    tool_context: ToolContext | None
    knowledge_context: KnowledgeContext | None
    memory_context: MemoryContext | None
    metadata: dict[str, Any]
    def __init__(self, execution_id: str = ..., execution_result: ExecutionResult = ..., reflection_type: ReflectionType = ..., goal_context: GoalContext | None = ..., agent_context: AgentContext | None = ..., tool_context: ToolContext | None = ..., knowledge_context: KnowledgeContext | None = ..., memory_context: MemoryContext | None = ..., metadata: dict[str, Any] = ...) -> None: ...

class AnalysisResult:
    analyzer_name: str
    reflection_type: ReflectionType
    findings: list[str]
    issues_found: int
    score: float
    metadata: dict[str, Any]
    def __init__(self, analyzer_name: str, reflection_type: ReflectionType, findings: list[str] = ..., issues_found: int = ..., score: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionIssue:
    issue_id: str
    issue_type: IssueType
    severity: IssueSeverity
    category: str
    description: str
    evidence: str
    recommendation: str
    metadata: dict[str, Any]
    def __init__(self, issue_id: str = ..., issue_type: IssueType = ..., severity: IssueSeverity = ..., category: str = ..., description: str = ..., evidence: str = ..., recommendation: str = ..., metadata: dict[str, Any] = ...) -> None: ...

class ImprovementProposal:
    proposal_id: str
    issue_id: str
    improvement_type: ImprovementType
    priority: ImprovementPriority
    description: str
    rationale: str
    estimated_impact: float
    metadata: dict[str, Any]
    def __init__(self, proposal_id: str = ..., issue_id: str = ..., improvement_type: ImprovementType = ..., priority: ImprovementPriority = ..., description: str = ..., rationale: str = ..., estimated_impact: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionRequest:
    execution_id: str
    execution_result: ExecutionResult
    reflection_type: ReflectionType
    context: ReflectionContext | None
    strategy: str | None
    policies: ReflectionPolicies | None
    timeout: float
    metadata: dict[str, Any] | None
    def __init__(self, execution_id: str = ..., execution_result: ExecutionResult = ..., reflection_type: ReflectionType = ..., context: ReflectionContext | None = ..., strategy: str | None = ..., policies: ReflectionPolicies | None = ..., timeout: float = ..., metadata: dict[str, Any] | None = ...) -> None: ...

class ReflectionResult:
    reflection_id: str
    execution_id: str
    reflection_type: ReflectionType
    status: ReflectionStatus
    confidence_adjustment: float
    issues: list[ReflectionIssue]
    improvements: list[ImprovementProposal]
    summary: str
    metrics: ReflectionMetrics
    metadata: dict[str, Any]
    def __init__(self, reflection_id: str = ..., execution_id: str = ..., reflection_type: ReflectionType = ..., status: ReflectionStatus = ..., confidence_adjustment: float = ..., issues: list[ReflectionIssue] = ..., improvements: list[ImprovementProposal] = ..., summary: str = ..., metrics: ReflectionMetrics = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionChunk:
    event_type: str
    reflection_id: str
    status: ReflectionStatus | None
    issue: ReflectionIssue | None
    improvement: ImprovementProposal | None
    summary: str | None
    metadata: dict[str, Any]
    def __init__(self, event_type: str = ..., reflection_id: str = ..., status: ReflectionStatus | None = ..., issue: ReflectionIssue | None = ..., improvement: ImprovementProposal | None = ..., summary: str | None = ..., metadata: dict[str, Any] = ...) -> None: ...
