from typing import Optional

from quarlo.foundation.health.checker import HealthChecker
from quarlo.foundation.health.report import HealthReport, HealthState

class HealthMonitor:
    """Runs its health checkers and keeps the latest report of each under the checker's name."""
    checkers: list[HealthChecker]
    _reports: dict[str, HealthReport]
    def __init__(self, checkers: list[HealthChecker] = ..., _reports: dict[str, HealthReport] = ...) -> None: ...
    def register(self, checker: HealthChecker) -> None:
        """Appends `checker` (duplicates are kept and run too)."""
    async def check_all(self) -> dict[str, HealthReport]:
        """Runs every checker in order, stores each report under the checker's name and returns the monitor's own report dictionary. A checker's error reaches the caller."""
    def get_report(self, name: str) -> Optional[HealthReport]:
        """The stored report for `name`, or None."""
    def get_overall_status(self) -> HealthState:
        """UNKNOWN with no reports; HEALTHY when all are healthy; else UNHEALTHY if any is, else DEGRADED if any is, else UNKNOWN."""
    def get_overall_score(self) -> float:
        """The mean health score of the stored reports; 0.0 when there are none."""
