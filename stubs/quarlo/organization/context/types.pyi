"""ContextEntry: One keyed context value."""
from typing import Any, Optional

class ContextEntry:
    """One keyed context value."""
    key: str
    value: Optional[Any]
    metadata: dict[str, Any]
    def __init__(self, key: str = ..., value: Optional[Any] = ..., metadata: dict[str, Any] = ...) -> None: ...
