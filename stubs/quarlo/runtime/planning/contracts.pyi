import enum
from typing import Any

class GoalType(enum.StrEnum):
    USER = "user"
    SYSTEM = "system"
    AGENT = "agent"
    WORKFLOW = "workflow"
    COMPOSITE = "composite"

class GoalStatus(enum.StrEnum):
    CREATED = "created"
    ANALYZING = "analyzing"
    DECOMPOSING = "decomposing"
    PLANNING = "planning"
    PLANNED = "planned"
    REPLANNING = "replanning"
    COMPLETED = "completed"
    FAILED = "failed"

class TaskType(enum.StrEnum):
    ATOMIC = "atomic"
    COMPOSITE = "composite"
    CONDITIONAL = "conditional"
    PARALLEL = "parallel"
    LOOP = "loop"
    HUMAN = "human"
    EXTERNAL = "external"

class TaskStatus(enum.StrEnum):
    PENDING = "pending"
    READY = "ready"
    BLOCKED = "blocked"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    SKIPPED = "skipped"
    CANCELLED = "cancelled"

class DependencyType(enum.StrEnum):
    FINISH_TO_START = "finish_to_start"
    START_TO_START = "start_to_start"
    FINISH_TO_FINISH = "finish_to_finish"
    START_TO_FINISH = "start_to_finish"

class PlanningStrategyType(enum.StrEnum):
    SEQUENTIAL = "sequential"
    HTN = "htn"
    DAG = "dag"
    TREE_SEARCH = "tree_search"
    GOAL_STACK = "goal_stack"
    AI_ASSISTED = "ai_assisted"

class PlanningStatus(enum.StrEnum):
    PENDING = "pending"
    ANALYZING = "analyzing"
    DECOMPOSING = "decomposing"
    GENERATING = "generating"
    VALIDATING = "validating"
    OPTIMIZING = "optimizing"
    COMPLETED = "completed"
    FAILED = "failed"

class ReplanEventType(enum.StrEnum):
    TASK_FAILURE = "task_failure"
    CONSTRAINT_CHANGE = "constraint_change"
    GOAL_CHANGE = "goal_change"
    FAILURE_RECOVERY = "failure_recovery"

class OptimizationObjective(enum.StrEnum):
    COST = "cost"
    TOKENS = "tokens"
    TIME = "time"
    PARALLELIZATION = "parallelization"
    RESOURCES = "resources"

class GoalConstraints:
    max_tokens: int | None
    max_cost: float | None
    max_time_ms: int | None
    required_resources: list[str] | None
    excluded_resources: list[str] | None
    def __init__(self, max_tokens: int | None = ..., max_cost: float | None = ..., max_time_ms: int | None = ..., required_resources: list[str] | None = ..., excluded_resources: list[str] | None = ...) -> None: ...

class Goal:
    id: str
    description: str
    type: GoalType
    priority: int
    constraints: GoalConstraints | None
    metadata: dict[str, Any] | None
    parent_id: str | None
    status: GoalStatus
    def __init__(self, id: str, description: str, type: GoalType, priority: int = ..., constraints: GoalConstraints | None = ..., metadata: dict[str, Any] | None = ..., parent_id: str | None = ..., status: GoalStatus = ...) -> None: ...

class FeasibilityReport:
    is_feasible: bool
    complexity_score: float
    estimated_difficulty: str
    risks: list[str]
    recommendations: list[str]
    def __init__(self, is_feasible: bool, complexity_score: float, estimated_difficulty: str, risks: list[str] = ..., recommendations: list[str] = ...) -> None: ...

class GoalModel:
    goal: Goal
    complexity_score: float
    feasibility: FeasibilityReport
    sub_goals: list[Goal]
    estimated_tasks: int
    estimated_depth: int
    analysis_metadata: dict[str, Any]
    def __init__(self, goal: Goal, complexity_score: float, feasibility: FeasibilityReport, sub_goals: list[Goal] = ..., estimated_tasks: int = ..., estimated_depth: int = ..., analysis_metadata: dict[str, Any] = ...) -> None: ...

class Task:
    id: str
    name: str
    type: TaskType
    description: str
    dependencies: list[str]
    preconditions: list[str]
    postconditions: list[str]
    estimated_tokens: int
    estimated_cost: float
    estimated_time_ms: int
    priority: int
    metadata: dict[str, Any] | None
    sub_tasks: list[str] | None
    condition: str | None
    max_iterations: int | None
    timeout_ms: int | None
    required_permissions: list[str]
    def __init__(self, id: str, name: str, type: TaskType, description: str = ..., dependencies: list[str] = ..., preconditions: list[str] = ..., postconditions: list[str] = ..., estimated_tokens: int = ..., estimated_cost: float = ..., estimated_time_ms: int = ..., priority: int = ..., metadata: dict[str, Any] | None = ..., sub_tasks: list[str] | None = ..., condition: str | None = ..., max_iterations: int | None = ..., timeout_ms: int | None = ..., required_permissions: list[str] = ...) -> None: ...

class TaskDependency:
    from_task_id: str
    to_task_id: str
    type: DependencyType
    condition: str | None
    def __init__(self, from_task_id: str, to_task_id: str, type: DependencyType = ..., condition: str | None = ...) -> None: ...

class DependencyGraph:
    nodes: dict[str, Task]
    edges: dict[str, list[str]]
    topological_order: list[str]
    parallel_groups: list[list[str]]
    critical_path: list[str]
    def __init__(self, nodes: dict[str, Task] = ..., edges: dict[str, list[str]] = ..., topological_order: list[str] = ..., parallel_groups: list[list[str]] = ..., critical_path: list[str] = ...) -> None: ...

class ExecutionPlan:
    id: str
    goal_id: str
    tasks: list[Task]
    dependencies: dict[str, list[str]]
    strategy: str
    version: int
    parent_plan_id: str | None
    metadata: dict[str, Any]
    def __init__(self, id: str, goal_id: str, tasks: list[Task], dependencies: dict[str, list[str]], strategy: str, version: int = ..., parent_plan_id: str | None = ..., metadata: dict[str, Any] = ...) -> None: ...

class PlanningConstraints:
    max_tokens: int | None
    max_cost: float | None
    max_time_ms: int | None
    max_tasks: int | None
    max_parallel: int | None
    required_resources: list[str] | None
    excluded_tasks: list[str] | None
    priority: int | None
    def __init__(self, max_tokens: int | None = ..., max_cost: float | None = ..., max_time_ms: int | None = ..., max_tasks: int | None = ..., max_parallel: int | None = ..., required_resources: list[str] | None = ..., excluded_tasks: list[str] | None = ..., priority: int | None = ...) -> None: ...

class PlanningRequest:
    goal: Goal
    strategy: PlanningStrategyType | None
    constraints: PlanningConstraints | None
    context: dict[str, Any] | None
    max_plans: int
    timeout: float
    metadata: dict[str, Any] | None
    def __init__(self, goal: Goal, strategy: PlanningStrategyType | None = ..., constraints: PlanningConstraints | None = ..., context: dict[str, Any] | None = ..., max_plans: int = ..., timeout: float = ..., metadata: dict[str, Any] | None = ...) -> None: ...

class PlanningMetrics:
    analysis_time_ms: float
    decomposition_time_ms: float
    generation_time_ms: float
    validation_time_ms: float
    optimization_time_ms: float
    total_time_ms: float
    plans_generated: int
    plans_validated: int
    plans_rejected: int
    def __init__(self, analysis_time_ms: float = ..., decomposition_time_ms: float = ..., generation_time_ms: float = ..., validation_time_ms: float = ..., optimization_time_ms: float = ..., total_time_ms: float = ..., plans_generated: int = ..., plans_validated: int = ..., plans_rejected: int = ...) -> None: ...

class PlanningResult:
    plans: list[ExecutionPlan]
    selected_plan: ExecutionPlan | None
    goal: Goal
    status: PlanningStatus
    metrics: PlanningMetrics
    metadata: dict[str, Any]
    def __init__(self, plans: list[ExecutionPlan], selected_plan: ExecutionPlan | None, goal: Goal, status: PlanningStatus, metrics: PlanningMetrics, metadata: dict[str, Any] = ...) -> None: ...

class ValidationError:
    code: str
    message: str
    task_id: str | None
    dependency: str | None
    severity: str
    def __init__(self, code: str, message: str, task_id: str | None = ..., dependency: str | None = ..., severity: str = ...) -> None: ...

class ValidationWarning:
    code: str
    message: str
    task_id: str | None
    def __init__(self, code: str, message: str, task_id: str | None = ...) -> None: ...

class ValidationResult:
    is_valid: bool
    errors: list[ValidationError]
    warnings: list[ValidationWarning]
    metadata: dict[str, Any]
    def __init__(self, is_valid: bool, errors: list[ValidationError] = ..., warnings: list[ValidationWarning] = ..., metadata: dict[str, Any] = ...) -> None: ...

class TaskCostEstimate:
    task_id: str
    estimated_tokens: int
    estimated_cost: float
    estimated_time_ms: int
    confidence: float
    def __init__(self, task_id: str, estimated_tokens: int = ..., estimated_cost: float = ..., estimated_time_ms: int = ..., confidence: float = ...) -> None: ...

class CostEstimate:
    total_tokens: int
    total_cost: float
    total_time_ms: int
    task_estimates: list[TaskCostEstimate]
    def __init__(self, total_tokens: int = ..., total_cost: float = ..., total_time_ms: int = ..., task_estimates: list[TaskCostEstimate] = ...) -> None: ...

class OptimizationImprovement:
    objective: str
    original: float
    optimized: float
    improvement_pct: float
    def __init__(self, objective: str, original: float, optimized: float, improvement_pct: float = ...) -> None: ...

class OptimizedPlan:
    plan: ExecutionPlan
    original_cost: CostEstimate
    optimized_cost: CostEstimate
    improvements: list[OptimizationImprovement]
    objectives: list[OptimizationObjective]
    def __init__(self, plan: ExecutionPlan, original_cost: CostEstimate, optimized_cost: CostEstimate, improvements: list[OptimizationImprovement] = ..., objectives: list[OptimizationObjective] = ...) -> None: ...

class ReplanEvent:
    event_type: ReplanEventType
    plan_id: str
    task_id: str | None
    reason: str
    context: dict[str, Any] | None
    def __init__(self, event_type: ReplanEventType, plan_id: str, task_id: str | None = ..., reason: str = ..., context: dict[str, Any] | None = ...) -> None: ...
