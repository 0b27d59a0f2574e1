"""RegistryEntry: an organization id paired with a descriptor."""
from typing import Any

class RegistryEntry:
    """An organization id paired with a descriptor (any value)."""
    organization_id: str
    descriptor: Any
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., descriptor: Any = ..., metadata: dict[str, Any] = ...) -> None: ...
