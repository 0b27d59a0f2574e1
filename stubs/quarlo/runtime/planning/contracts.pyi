"""The enumerations and records of goal planning: goals, tasks, dependency graphs, execution
plans, planning requests and results, validation, cost and replan reports."""
import enum
from typing import Any

class GoalType(enum.StrEnum):
    """The kind of a goal."""
    USER = "user"
    SYSTEM = "system"
    AGENT = "agent"
    WORKFLOW = "workflow"
    COMPOSITE = "composite"

class GoalStatus(enum.StrEnum):
    """A goal's progress through planning."""
    CREATED = "created"
    ANALYZING = "analyzing"
    DECOMPOSING = "decomposing"
    PLANNING = "planning"
    PLANNED = "planned"
    REPLANNING = "replanning"
    COMPLETED = "completed"
    FAILED = "failed"

class TaskType(enum.StrEnum):
    """The kind of a task."""
    ATOMIC = "atomic"
    COMPOSITE = "composite"
    CONDITIONAL = "conditional"
    PARALLEL = "parallel"
    LOOP = "loop"
    HUMAN = "human"
    EXTERNAL = "external"

class TaskStatus(enum.StrEnum):
    """The state of a planned task, for applications that run plans."""
    PENDING = "pending"
    READY = "ready"
    BLOCKED = "blocked"
    RUNNING = "running"
    COMPLETED = "completed"
    FAILED = "failed"
    SKIPPED = "skipped"
    CANCELLED = "cancelled"

class DependencyType(enum.StrEnum):
    """Which end of one task is tied to which end of another."""
    FINISH_TO_START = "finish_to_start"
    START_TO_START = "start_to_start"
    FINISH_TO_FINISH = "finish_to_finish"
    START_TO_FINISH = "start_to_finish"

class PlanningStrategyType(enum.StrEnum):
    """The names of planning strategies."""
    SEQUENTIAL = "sequential"
    HTN = "htn"
    DAG = "dag"
    TREE_SEARCH = "tree_search"
    GOAL_STACK = "goal_stack"
    AI_ASSISTED = "ai_assisted"

class PlanningStatus(enum.StrEnum):
    """The outcome of a planning call."""
    PENDING = "pending"
    ANALYZING = "analyzing"
    DECOMPOSING = "decomposing"
    GENERATING = "generating"
    VALIDATING = "validating"
    OPTIMIZING = "optimizing"
    COMPLETED = "completed"
    FAILED = "failed"

class ReplanEventType(enum.StrEnum):
    """What calls for a plan to be made again."""
    TASK_FAILURE = "task_failure"
    CONSTRAINT_CHANGE = "constraint_change"
    GOAL_CHANGE = "goal_change"
    FAILURE_RECOVERY = "failure_recovery"

class OptimizationObjective(enum.StrEnum):
    """What a plan optimisation pursues."""
    COST = "cost"
    TOKENS = "tokens"
    TIME = "time"
    PARALLELIZATION = "parallelization"
    RESOURCES = "resources"

class GoalConstraints:
    """Limits attached to a goal; every field is optional."""
    max_tokens: int | None
    max_cost: float | None
    max_time_ms: int | None
    required_resources: list[str] | None
    excluded_resources: list[str] | None
    def __init__(self, max_tokens: int | None = ..., max_cost: float | None = ..., max_time_ms: int | None = ..., required_resources: list[str] | None = ..., excluded_resources: list[str] | None = ...) -> None: ...

class Goal:
    """What is to be planned."""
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
    """Whether a goal can be reached and how hard it is."""
    is_feasible: bool
    complexity_score: float
    estimated_difficulty: str
    risks: list[str]
    recommendations: list[str]
    def __init__(self, is_feasible: bool, complexity_score: float, estimated_difficulty: str, risks: list[str] = ..., recommendations: list[str] = ...) -> None: ...

class GoalModel:
    """The analysed form of a goal, from which tasks are made."""
    goal: Goal
    complexity_score: float
    feasibility: FeasibilityReport
    sub_goals: list[Goal]
    estimated_tasks: int
    estimated_depth: int
    analysis_metadata: dict[str, Any]
    def __init__(self, goal: Goal, complexity_score: float, feasibility: FeasibilityReport, sub_goals: list[Goal] = ..., estimated_tasks: int = ..., estimated_depth: int = ..., analysis_metadata: dict[str, Any] = ...) -> None: ...

class Task:
    """One step of a plan."""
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
    """One dependency between two tasks."""
    from_task_id: str
    to_task_id: str
    type: DependencyType
    condition: str | None
    def __init__(self, from_task_id: str, to_task_id: str, type: DependencyType = ..., condition: str | None = ...) -> None: ...

class DependencyGraph:
    """The tasks of a goal with their dependencies."""
    nodes: dict[str, Task]
    edges: dict[str, list[str]]
    topological_order: list[str]
    parallel_groups: list[list[str]]
    critical_path: list[str]
    def __init__(self, nodes: dict[str, Task] = ..., edges: dict[str, list[str]] = ..., topological_order: list[str] = ..., parallel_groups: list[list[str]] = ..., critical_path: list[str] = ...) -> None: ...

class ExecutionPlan:
    """A list of tasks, in order, with their dependencies."""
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
    """Limits for a planning request; every field is optional."""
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
    """What an application asks the planning runtime to plan."""
    goal: Goal
    strategy: PlanningStrategyType | None
    constraints: PlanningConstraints | None
    context: dict[str, Any] | None
    max_plans: int
    timeout: float
    metadata: dict[str, Any] | None
    def __init__(self, goal: Goal, strategy: PlanningStrategyType | None = ..., constraints: PlanningConstraints | None = ..., context: dict[str, Any] | None = ..., max_plans: int = ..., timeout: float = ..., metadata: dict[str, Any] | None = ...) -> None: ...

class PlanningMetrics:
    """Timings (milliseconds) and counts of one planning call."""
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
    """The answer to a planning request."""
    plans: list[ExecutionPlan]
    selected_plan: ExecutionPlan | None
    goal: Goal
    status: PlanningStatus
    metrics: PlanningMetrics
    metadata: dict[str, Any]
    def __init__(self, plans: list[ExecutionPlan], selected_plan: ExecutionPlan | None, goal: Goal, status: PlanningStatus, metrics: PlanningMetrics, metadata: dict[str, Any] = ...) -> None: ...

class ValidationError:
    """One finding that makes a plan invalid (a record, never raised)."""
    code: str
    message: str
    task_id: str | None
    dependency: str | None
    severity: str
    def __init__(self, code: str, message: str, task_id: str | None = ..., dependency: str | None = ..., severity: str = ...) -> None: ...

class ValidationWarning:
    """One finding that leaves a plan valid."""
    code: str
    message: str
    task_id: str | None
    def __init__(self, code: str, message: str, task_id: str | None = ...) -> None: ...

class ValidationResult:
    """The report of one plan validation."""
    is_valid: bool
    errors: list[ValidationError]
    warnings: list[ValidationWarning]
    metadata: dict[str, Any]
    def __init__(self, is_valid: bool, errors: list[ValidationError] = ..., warnings: list[ValidationWarning] = ..., metadata: dict[str, Any] = ...) -> None: ...

class TaskCostEstimate:
    """The estimated cost of one task."""
    task_id: str
    estimated_tokens: int
    estimated_cost: float
    estimated_time_ms: int
    confidence: float
    def __init__(self, task_id: str, estimated_tokens: int = ..., estimated_cost: float = ..., estimated_time_ms: int = ..., confidence: float = ...) -> None: ...

class CostEstimate:
    """The estimated cost of a whole plan."""
    total_tokens: int
    total_cost: float
    total_time_ms: int
    task_estimates: list[TaskCostEstimate]
    def __init__(self, total_tokens: int = ..., total_cost: float = ..., total_time_ms: int = ..., task_estimates: list[TaskCostEstimate] = ...) -> None: ...

class OptimizationImprovement:
    """The gain on one objective."""
    objective: str
    original: float
    optimized: float
    improvement_pct: float
    def __init__(self, objective: str, original: float, optimized: float, improvement_pct: float = ...) -> None: ...

class OptimizedPlan:
    """A plan after optimisation, with its costs before and after."""
    plan: ExecutionPlan
    original_cost: CostEstimate
    optimized_cost: CostEstimate
    improvements: list[OptimizationImprovement]
    objectives: list[OptimizationObjective]
    def __init__(self, plan: ExecutionPlan, original_cost: CostEstimate, optimized_cost: CostEstimate, improvements: list[OptimizationImprovement] = ..., objectives: list[OptimizationObjective] = ...) -> None: ...

class ReplanEvent:
    """An event that calls for a plan to be made again."""
    event_type: ReplanEventType
    plan_id: str
    task_id: str | None
    reason: str
    context: dict[str, Any] | None
    def __init__(self, event_type: ReplanEventType, plan_id: str, task_id: str | None = ..., reason: str = ..., context: dict[str, Any] | None = ...) -> None: ...
