"""TaskDecomposer: goal models into numbered atomic tasks, task lists into chained graphs."""
from quarlo.runtime.planning.contracts import DependencyGraph, GoalModel, Task
from quarlo.runtime.planning.interfaces import TaskDecomposerInterface

class TaskDecomposer(TaskDecomposerInterface):
    """Makes max(1, estimated_tasks) atomic tasks task_0, task_1, ... and chains any task list into a
    DependencyGraph in list order (each task depends on the one before it). Stateless."""
    def __init__(self) -> None: ...
    def decompose(self, goal_model: GoalModel) -> list[Task]:
        """A new list of max(1, goal_model.estimated_tasks) tasks: id "task_<i>", name "Task <i>",
        description "Step <i> of goal", type ATOMIC. ValueError for an estimated_tasks that is not an
        int or is above 100000."""
    def build_dependency_graph(self, tasks: list[Task]) -> DependencyGraph:
        """A new DependencyGraph: nodes by id, each task's edge to its predecessor, list order as the
        topological order and critical path (one list, held by both fields), one single-task group per
        task. The tasks are not changed."""
