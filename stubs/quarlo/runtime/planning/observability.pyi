from typing import Any

from quarlo.runtime.planning.contracts import PlanningResult

class PlanningRecord:
    goal_description: str
    status: str
    plans_generated: int
    total_time_ms: float
    def __init__(self, goal_description: str, status: str, plans_generated: int, total_time_ms: float) -> None: ...

class PlanningObservability:
    def __init__(self) -> None: ...
    @property
    def plannings(self) -> list[PlanningRecord]: ...
    def record_planning(self, result: PlanningResult) -> None: ...
    def get_stats(self) -> dict[str, Any]: ...
