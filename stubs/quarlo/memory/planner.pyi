from typing import Any

from quarlo.memory.plan import MemoryPlan

class MemoryRulePlanner:
    """The rule-based memory planner."""
    def __init__(self, debug: bool = False) -> None: ...
    def plan(self, question: str, context: dict[str, Any] | None = None) -> MemoryPlan: ...

__all__ = ["MemoryRulePlanner"]