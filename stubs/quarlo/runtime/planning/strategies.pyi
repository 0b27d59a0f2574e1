"""The plan strategies of goal planning: SequentialStrategy and DAGStrategy."""
from quarlo.runtime.planning.contracts import ExecutionPlan, GoalModel, PlanningConstraints, Task
from quarlo.runtime.planning.interfaces import PlanningStrategyInterface

class SequentialStrategy(PlanningStrategyInterface):
    """Makes plans labelled "sequential" from tasks and their dependency map."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan:
        """A new plan "plan_<8 hex>" holding the tasks and map unchanged, goal_id "", labelled with the
        strategy's name. `constraints` are accepted and not consulted."""
    def is_applicable(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> bool:
        """Always True: the strategy applies to every goal model."""

class DAGStrategy(PlanningStrategyInterface):
    """Makes plans labelled "dag" from tasks and their dependency map; it computes no
    levels or groups."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    def generate(self, tasks: list[Task], dependencies: dict[str, list[str]], constraints: PlanningConstraints | None = None) -> ExecutionPlan:
        """A new plan "plan_<8 hex>" holding the tasks and map unchanged, goal_id "", labelled with the
        strategy's name. `constraints` are accepted and not consulted."""
    def is_applicable(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> bool:
        """Always True: the strategy applies to every goal model."""
