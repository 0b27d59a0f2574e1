from typing import Any

class RegistryEntry:
    organization_id: str
    descriptor: Any
    metadata: dict[str, Any]
    def __init__(self, organization_id: str = ..., descriptor: Any = ..., metadata: dict[str, Any] = ...) -> None: ...
