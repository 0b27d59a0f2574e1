from typing import Any, Awaitable, Callable, Optional

class Event:
    name: str
    data: dict[str, Any]
    timestamp: str
    def __init__(self, name: str, data: dict[str, Any] = ..., timestamp: str = ...) -> None: ...

EventHandler = Callable[[Event], Optional[Awaitable[None]]]

__all__ = ["Event", "EventHandler"]
