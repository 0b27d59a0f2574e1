"""PlanningObservability: a log of finished planning runs, with their count and average time."""
from typing import Any

from quarlo.runtime.planning.contracts import PlanningResult

class PlanningRecord:
    """One finished planning run."""
    goal_description: str
    status: str
    plans_generated: int
    total_time_ms: float
    def __init__(self, goal_description: str, status: str, plans_generated: int, total_time_ms: float) -> None: ...

class PlanningObservability:
    """Logs the PlanningResults an application hands it, one PlanningRecord each, in order. Nothing
    feeds it by itself; nothing is evicted (trim through `plannings`)."""
    def __init__(self) -> None: ...
    @property
    def plannings(self) -> list[PlanningRecord]:
        """The log itself (a list of PlanningRecord, not a copy)."""
    def record_planning(self, result: PlanningResult) -> None:
        """Appends one PlanningRecord made from `result`."""
    def get_stats(self) -> dict[str, Any]:
        """{"total_plannings": count, "avg_time_ms": mean total_time_ms or 0.0}, computed afresh."""
