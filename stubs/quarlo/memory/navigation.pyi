"""Memory navigation windows: pages of facts, newest first."""
from datetime import datetime

__all__ = ["NavigatedFact", "NavigationWindow"]

class NavigatedFact:
    """One memory shown as a fact; position counts from 1."""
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
    """A page of facts, newest first, and whether older exist."""
    facts: list[NavigatedFact]
    has_older: bool
    def __init__(self, facts: list[NavigatedFact] = ..., has_older: bool = False) -> None: ...
