from typing import Any, Optional

class ContextEntry:
    key: str
    value: Optional[Any]
    metadata: dict[str, Any]
    def __init__(self, key: str = ..., value: Optional[Any] = ..., metadata: dict[str, Any] = ...) -> None: ...
