"""ResponsibilityAssignment: A record assigning capabilities to an agent."""
from typing import Any

class ResponsibilityAssignment:
    """A record assigning capabilities to an agent."""
    responsibility_id: str
    agent_id: str
    capabilities: list[str]
    metadata: dict[str, Any]
    def __init__(self, responsibility_id: str = ..., agent_id: str = ..., capabilities: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...
