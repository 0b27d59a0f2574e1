"""GoalAnalyzer: rates a goal's complexity by the length of its description."""
from quarlo.runtime.planning.contracts import FeasibilityReport, Goal, GoalModel, PlanningConstraints
from quarlo.runtime.planning.interfaces import GoalAnalyzerInterface

class GoalAnalyzer(GoalAnalyzerInterface):
    """Rates a goal by the length n of its description (code points): complexity min(n / 100, 1.0),
    difficulty "easy" below 0.3, "medium" below 0.7, else "hard"; max(1, int(complexity * 5)) tasks
    and max(1, int(complexity * 3)) levels of depth. Every goal is reported feasible. Stateless."""
    def __init__(self) -> None: ...
    def analyze(self, goal: Goal) -> GoalModel:
        """A new GoalModel of `goal` (held, not copied) with a new FeasibilityReport."""
    def assess_feasibility(self, goal_model: GoalModel, constraints: PlanningConstraints | None = None) -> FeasibilityReport:
        """The model's own feasibility report (the same object); `constraints` are accepted and not consulted."""
