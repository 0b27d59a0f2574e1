from typing import Any, Awaitable, Callable, Optional

class Event:
    """Something that happened: a name, a data dictionary and the UTC time it was built, as ISO 8601 text."""
    name: str
    data: dict[str, Any]
    timestamp: str
    def __init__(self, name: str, data: dict[str, Any] = ..., timestamp: str = ...) -> None: ...

EventHandler = Callable[[Event], Optional[Awaitable[None]]]

__all__ = ["Event", "EventHandler"]
