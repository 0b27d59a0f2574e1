"""Health reports, checkers and the health monitor."""
from quarlo.foundation.health.checker import HealthChecker as HealthChecker
from quarlo.foundation.health.monitor import HealthMonitor as HealthMonitor
from quarlo.foundation.health.report import HealthReport as HealthReport, HealthState as HealthState

__all__ = ["HealthChecker", "HealthMonitor", "HealthReport", "HealthState"]
