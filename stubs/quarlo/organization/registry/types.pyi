"""RegistryEntry: an agent id paired with a descriptor."""
from typing import Any

class RegistryEntry:
    """An agent id paired with a descriptor (any value)."""
    agent_id: str
    descriptor: Any
    metadata: dict[str, Any]
    def __init__(self, agent_id: str = ..., descriptor: Any = ..., metadata: dict[str, Any] = ...) -> None: ...
