"""The abstract interfaces of goal planning's components."""
import abc
from typing import Any

from quarlo.runtime.planning.contracts import (
    CostEstimate,
    DependencyGraph,
    ExecutionPlan,
    FeasibilityReport,
    GoalModel,
    OptimizationObjective,
    OptimizedPlan,
    PlanningConstraints,
    PlanningRequest,
    PlanningResult,
    ReplanEvent,
    Task,
    TaskCostEstimate,
    ValidationResult,
)

class PlanningRuntimeInterface(abc.ABC):
    """The planning facade: plans and replans goals, looks plans up."""
    @abc.abstractmethod
    async def plan(self, request: PlanningRequest) -> PlanningResult:
        """Plans the request's goal; gives a PlanningResult."""
    @abc.abstractmethod
    async def replan(self, plan_id: str, event: ReplanEvent) -> PlanningResult:
        """Plans again after a ReplanEvent; gives a PlanningResult."""
    @abc.abstractmethod
    def get_plan(self, plan_id: str) -> ExecutionPlan | None:
        """The ExecutionPlan stored under plan_id, or None."""
    @abc.abstractmethod
    def list_plans(self, goal_id: str | None = None) -> list[ExecutionPlan]:
        """The stored ExecutionPlans (a list)."""
    @abc.abstractmethod
    async def health_check(self) -> bool:
        """Whether the runtime is healthy."""

class GoalAnalyzerInterface(abc.ABC):
    """Analyses goals into goal models and rates their feasibility."""
    @abc.abstractmethod
    def analyze(self, goal: Any) -> GoalModel:
        """Gives the GoalModel of a goal."""
    @abc.abstractmethod
    def assess_feasibility(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> FeasibilityReport:
        """Gives the FeasibilityReport of a goal model under optional PlanningConstraints."""

class TaskDecomposerInterface(abc.ABC):
    """Turns goal models into tasks and tasks into a graph."""
    @abc.abstractmethod
    def decompose(self, goal_model: GoalModel) -> list[Task]:
        """Gives the tasks (a list of Task) of a goal model."""
    @abc.abstractmethod
    def build_dependency_graph(self, tasks: list[Task]) -> DependencyGraph:
        """Gives the DependencyGraph of the tasks."""

class PlanGeneratorInterface(abc.ABC):
    """Generates execution plans from tasks."""
    @abc.abstractmethod
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan:
        """Gives an ExecutionPlan of the tasks and their dependencies (task id -> ids it depends on)."""

class PlanValidatorInterface(abc.ABC):
    """Validates execution plans."""
    @abc.abstractmethod
    def validate(self, plan: ExecutionPlan) -> ValidationResult:
        """Gives the ValidationResult of a plan."""

class PlanOptimizerInterface(abc.ABC):
    """Optimises plans and estimates what they cost."""
    @abc.abstractmethod
    def optimize(self, plan: ExecutionPlan, objectives: list[OptimizationObjective]) -> OptimizedPlan:
        """Gives an OptimizedPlan pursuing a list of OptimizationObjective."""
    @abc.abstractmethod
    def estimate_cost(self, plan: ExecutionPlan) -> CostEstimate:
        """Gives the CostEstimate of a plan."""

class PlanningStrategyInterface(abc.ABC):
    """A named way of generating plans."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The strategy's name."""
    @abc.abstractmethod
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan:
        """Gives an ExecutionPlan of the tasks and their dependencies (task id -> ids it depends on)."""
    @abc.abstractmethod
    def is_applicable(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> bool:
        """Whether the strategy applies to a goal model under optional PlanningConstraints."""

class CostEstimatorInterface(abc.ABC):
    """Estimates the cost of plans and tasks."""
    @abc.abstractmethod
    def estimate(self, plan: ExecutionPlan) -> CostEstimate:
        """Gives the CostEstimate of a plan."""
    @abc.abstractmethod
    def estimate_task(self, task: Task) -> TaskCostEstimate:
        """Gives the TaskCostEstimate of a task."""

class PlanRegistryInterface(abc.ABC):
    """Keeps execution plans."""
    @abc.abstractmethod
    def register(self, plan: ExecutionPlan) -> None:
        """Stores a plan; gives nothing."""
    @abc.abstractmethod
    def get(self, plan_id: str) -> ExecutionPlan | None:
        """The ExecutionPlan stored under plan_id, or None."""
    @abc.abstractmethod
    def search(self, tags: list[str] | None = None, category: str | None = None) -> list[ExecutionPlan]:
        """The stored plans matching the tags and category (a list)."""
