"""Recording test doubles: FakeLogger (calls), FakeEventEmitter (events, handlers), FakeCache."""
from typing import Any

class FakeLogger:
    """Records every logging call in `calls` as (level, event, keyword dictionary), oldest first."""
    calls: list[tuple[str, str, dict[str, Any]]]
    def __init__(self) -> None: ...
    def info(self, event: str, **kwargs: Any) -> None:
        """Records the call; logs nothing."""
    def error(self, event: str, **kwargs: Any) -> None:
        """Records the call; logs nothing."""
    def warning(self, event: str, **kwargs: Any) -> None:
        """Records the call; logs nothing."""
    def debug(self, event: str, **kwargs: Any) -> None:
        """Records the call; logs nothing."""

class FakeEventEmitter:
    """Records emitted events in `events` as (name, data) and handlers in `handlers`; calls no handler."""
    events: list[tuple[str, Any]]
    handlers: dict[str, list[Any]]
    def __init__(self) -> None: ...
    def on(self, event: str, handler: Any) -> None:
        """Stores `handler` under `event` (it is never called)."""
    async def emit(self, event: str, data: Any = None) -> None:
        """Records (event, data); calls no handler."""

class FakeCache:
    """A dictionary behind get, set and delete."""
    @property
    def _store(self) -> dict[str, Any]: ...
    def __init__(self) -> None: ...
    def get(self, key: str) -> Any:
        """The value stored under `key`, or None."""
    def set(self, key: str, value: Any) -> None:
        """Stores `value` under `key`."""
    def delete(self, key: str) -> None:
        """Removes `key` when present."""
