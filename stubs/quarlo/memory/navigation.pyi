from datetime import datetime

__all__ = ["NavigatedFact", "NavigationWindow"]

class NavigatedFact:
    key: str
    value: str
    created_at: datetime
    position: int
    source_type: str
    session_id: str | None
    def __init__(
        self, key: str, value: str, created_at: datetime, position: int, source_type: str = "",
        session_id: str | None = None,
    ) -> None: ...

class NavigationWindow:
    facts: list[NavigatedFact]
    has_older: bool
    def __init__(self, facts: list[NavigatedFact] = ..., has_older: bool = False) -> None: ...
