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
    @abc.abstractmethod
    async def plan(self, request: PlanningRequest) -> PlanningResult: ...
    @abc.abstractmethod
    async def replan(self, plan_id: str, event: ReplanEvent) -> PlanningResult: ...
    @abc.abstractmethod
    def get_plan(self, plan_id: str) -> ExecutionPlan | None: ...
    @abc.abstractmethod
    def list_plans(self, goal_id: str | None = None) -> list[ExecutionPlan]: ...
    @abc.abstractmethod
    async def health_check(self) -> bool: ...

class GoalAnalyzerInterface(abc.ABC):
    @abc.abstractmethod
    def analyze(self, goal: Any) -> GoalModel: ...
    @abc.abstractmethod
    def assess_feasibility(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> FeasibilityReport: ...

class TaskDecomposerInterface(abc.ABC):
    @abc.abstractmethod
    def decompose(self, goal_model: GoalModel) -> list[Task]: ...
    @abc.abstractmethod
    def build_dependency_graph(self, tasks: list[Task]) -> DependencyGraph: ...

class PlanGeneratorInterface(abc.ABC):
    @abc.abstractmethod
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan: ...

class PlanValidatorInterface(abc.ABC):
    @abc.abstractmethod
    def validate(self, plan: ExecutionPlan) -> ValidationResult: ...

class PlanOptimizerInterface(abc.ABC):
    @abc.abstractmethod
    def optimize(self, plan: ExecutionPlan, objectives: list[OptimizationObjective]) -> OptimizedPlan: ...
    @abc.abstractmethod
    def estimate_cost(self, plan: ExecutionPlan) -> CostEstimate: ...

class PlanningStrategyInterface(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan: ...
    @abc.abstractmethod
    def is_applicable(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> bool: ...

class CostEstimatorInterface(abc.ABC):
    @abc.abstractmethod
    def estimate(self, plan: ExecutionPlan) -> CostEstimate: ...
    @abc.abstractmethod
    def estimate_task(self, task: Task) -> TaskCostEstimate: ...

class PlanRegistryInterface(abc.ABC):
    @abc.abstractmethod
    def register(self, plan: ExecutionPlan) -> None: ...
    @abc.abstractmethod
    def get(self, plan_id: str) -> ExecutionPlan | None: ...
    @abc.abstractmethod
    def search(self, tags: list[str] | None = None, category: str | None = None) -> list[ExecutionPlan]: ...
