"""RoutingContext: a routing request's selection criteria."""
from typing import Any, Optional

class RoutingContext:
    """A routing request's selection criteria."""
    capability: str
    domain: Optional[str]
    required_capabilities: list[str]
    metadata: dict[str, Any]
    def __init__(self, capability: str = ..., domain: Optional[str] = ..., required_capabilities: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...
