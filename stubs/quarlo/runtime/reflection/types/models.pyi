"""The records of heuristic reflection: the run reflected on, the request, the analysis results,
issues and proposals, and the outcome of a reflection."""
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
    """Resources consumed by one reflection."""
    tokens: int
    cost: float
    duration_ms: float
    def __init__(self, tokens: int = ..., cost: float = ..., duration_ms: float = ...) -> None: ...

class ReflectionMetrics:
    """Measurements of one reflection."""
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
    """A rule that admits reflections of one type."""
    event: str
    reflection_type: ReflectionType
    condition: str
    enabled: bool
    def __init__(self, event: str, reflection_type: ReflectionType, condition: str = ..., enabled: bool = ...) -> None: ...

class ReflectionPolicies:
    """The policy settings of the reflection runtime."""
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
    """The goal of the run reflected on."""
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

class ToolContext:
    """The tool calls of the run."""
    tool_calls: list[dict[str, Any]]
    tool_results: list[dict[str, Any]]
    tool_metrics: dict[str, Any]
    def __init__(self, tool_calls: list[dict[str, Any]] = ..., tool_results: list[dict[str, Any]] = ..., tool_metrics: dict[str, Any] = ...) -> None: ...

class KnowledgeContext:
    """The knowledge lookups of the run."""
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

class ExecutionResult:
    """The outcome of the run reflected on."""
    output: dict[str, Any]
    success: bool
    error: str | None
    duration_ms: float
    metadata: dict[str, Any]
    def __init__(self, output: dict[str, Any] = ..., success: bool = ..., error: str | None = ..., duration_ms: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionContext:
    """Everything the analysis sees of one run."""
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
    """What one analyzer reports."""
    analyzer_name: str
    reflection_type: ReflectionType
    findings: list[str]
    issues_found: int
    score: float
    metadata: dict[str, Any]
    def __init__(self, analyzer_name: str, reflection_type: ReflectionType, findings: list[str] = ..., issues_found: int = ..., score: float = ..., metadata: dict[str, Any] = ...) -> None: ...

class ReflectionIssue:
    """One detected problem."""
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
    """A suggested remedy for one issue."""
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
    """A caller's request for one reflection."""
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
    """The outcome of one reflection."""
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
    """One piece of a streamed reflection."""
    event_type: str
    reflection_id: str
    status: ReflectionStatus | None
    issue: ReflectionIssue | None
    improvement: ImprovementProposal | None
    summary: str | None
    metadata: dict[str, Any]
    def __init__(self, event_type: str = ..., reflection_id: str = ..., status: ReflectionStatus | None = ..., issue: ReflectionIssue | None = ..., improvement: ImprovementProposal | None = ..., summary: str | None = ..., metadata: dict[str, Any] = ...) -> None: ...
