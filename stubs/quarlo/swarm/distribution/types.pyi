"""DistributionContext: a task's candidate organizations and strategy name."""
from typing import Any

class DistributionContext:
    """A task's candidate organizations and strategy name."""
    task_id: str
    available_organizations: list[str]
    strategy: str
    metadata: dict[str, Any]
    def __init__(self, task_id: str = ..., available_organizations: list[str] = ..., strategy: str = ..., metadata: dict[str, Any] = ...) -> None: ...
