"""PlanningRuntime: plans goals into validated, registered execution plans."""
from typing import Any

from quarlo.runtime.planning.contracts import ExecutionPlan, PlanningRequest, PlanningResult, ReplanEvent
from quarlo.runtime.planning.interfaces import PlanningRuntimeInterface

class PlanningRuntime(PlanningRuntimeInterface):
    """Plans a request's goal: analyse, decompose, chain the tasks, generate one plan, stamp the goal's
    id, validate, and register the plan when valid. A valid plan gives a COMPLETED result holding
    it; an invalid one a FAILED result whose metadata["validation_errors"] says why. plan and
    replan are awaitable and never suspend; errors of the components reach the caller unchanged."""
    _goal_analyzer: Any
    _task_decomposer: Any
    _plan_generator: Any
    _plan_validator: Any
    _plan_optimizer: Any
    _registry: Any
    def __init__(self) -> None: ...
    async def plan(self, request: PlanningRequest) -> PlanningResult:
        """Plans the request's goal once; gives a PlanningResult."""
    async def replan(self, plan_id: str, event: ReplanEvent) -> PlanningResult:
        """Plans again for the fixed goal "replan" ("Replanning", SYSTEM); plan_id and event are not consulted."""
    def get_plan(self, plan_id: str) -> ExecutionPlan | None:
        """The registered plan with this id, or None."""
    def list_plans(self, goal_id: str | None = None) -> list[ExecutionPlan]:
        """A new list of the registered plans, in registration order; only those of goal_id when given."""
    async def health_check(self) -> bool:
        """Always True."""
