"""DelegationContext: a delegation's source and target agents and its depth."""
from typing import Any

class DelegationContext:
    """A delegation's source and target agents and its depth."""
    delegation_id: str
    source_agent_id: str
    target_agent_id: str
    depth: int
    metadata: dict[str, Any]
    def __init__(self, delegation_id: str = ..., source_agent_id: str = ..., target_agent_id: str = ..., depth: int = ..., metadata: dict[str, Any] = ...) -> None: ...
