"""The default plan generator, validator and optimizer of goal planning."""
from quarlo.runtime.planning.contracts import (
    CostEstimate,
    ExecutionPlan,
    OptimizationObjective,
    OptimizedPlan,
    PlanningConstraints,
    Task,
    ValidationResult,
)
from quarlo.runtime.planning.interfaces import PlanGeneratorInterface, PlanOptimizerInterface, PlanValidatorInterface

class PlanGenerator(PlanGeneratorInterface):
    """Lays tasks and their dependency map out as a "sequential" ExecutionPlan. Stateless."""
    def __init__(self) -> None: ...
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan:
        """A new plan "plan_<8 hex>" holding the tasks and map unchanged, goal_id "", strategy
        "sequential". `constraints` are accepted and not consulted."""

class PlanValidator(PlanValidatorInterface):
    """Checks a plan's dependency map against its tasks: every task that depends on itself
    ("CIRCULAR_DEPENDENCY"), then every dependency on an id that is no task of the plan
    ("MISSING_DEPENDENCY"), in the map's order. A cycle through two or more tasks leaves the plan
    valid and gives one "DEPENDENCY_CYCLE" warning per cycle, naming its tasks. Stateless."""
    def __init__(self) -> None: ...
    def validate(self, plan: ExecutionPlan) -> ValidationResult:
        """A new ValidationResult; is_valid exactly when no error was found. The plan is not changed.
        Large plans are checked on dense task numbers, in one pass over the dependency map."""

class PlanOptimizer(PlanOptimizerInterface):
    """Estimates a plan's cost as the sums of its tasks' estimates and wraps a plan with its cost.
    Stateless; subclasses may override estimate_cost, which optimize calls."""
    def __init__(self) -> None: ...
    def optimize(self, plan: ExecutionPlan, objectives: list[OptimizationObjective]) -> OptimizedPlan:
        """An OptimizedPlan: the plan unchanged, its estimate_cost as both costs, no improvements and the
        objectives as passed."""
    def estimate_cost(self, plan: ExecutionPlan) -> CostEstimate:
        """A new CostEstimate: the sums of the tasks' estimated_tokens, estimated_cost and estimated_time_ms."""
