"""The exceptions of goal planning."""
from quarlo.errors.base import QuarloError

class PlanningError(QuarloError):
    """Root of the goal-planning exceptions; built like QuarloError (message, code "UNKNOWN_ERROR" by default, details)."""

class PlanningNotFoundError(PlanningError):
    """No plan has the id. Message "Plan '<plan_id>' not found", code "PLANNING_NOT_FOUND",
    details {"plan_id": plan_id}."""
    def __init__(self, plan_id: str) -> None: ...

class PlanningValidationError(PlanningError):
    """A plan failed validation. Message "Planning validation failed: <reason>", code
    "PLANNING_VALIDATION_ERROR", details {"reason": reason}."""
    def __init__(self, reason: str) -> None: ...

class PlanningTimeoutError(PlanningError):
    """Planning ran past its time limit. Message "Planning timed out after <timeout_ms>ms", code
    "PLANNING_TIMEOUT", details {"timeout_ms": timeout_ms} (the number itself)."""
    def __init__(self, timeout_ms: float) -> None: ...

class PlanningStrategyError(PlanningError):
    """A planning strategy failed. Message "Strategy '<strategy>' failed: <reason>", code
    "PLANNING_STRATEGY_ERROR", details {"strategy", "reason"}."""
    def __init__(self, strategy: str, reason: str) -> None: ...

class PlanningReplanError(PlanningError):
    """Replanning failed. Message "Replan failed for '<plan_id>': <reason>", code
    "PLANNING_REPLAN_ERROR", details {"plan_id", "reason"}."""
    def __init__(self, plan_id: str, reason: str) -> None: ...
