from typing import Any, Callable

from quarlo.events.base import Event, EventHandler

class EventEmitter:
    """In-process event bus: subscriptions by exact event name, delivered in line in registration order."""
    def __init__(self) -> None: ...
    def on(self, event: str, handler: EventHandler) -> None:
        """Subscribes `handler` to every later emission of `event`."""
    def once(self, event: str, handler: EventHandler) -> None:
        """Subscribes `handler` until the first emission of `event` that runs it to completion."""
    def off(self, event: str, handler: EventHandler) -> None:
        """Removes every registration of `event` that holds this very handler object; silent when there is none."""
    def on_filter(self, event: str, filter_fn: Callable[[Event], Any], handler: EventHandler) -> None:
        """Subscribes `handler` to the emissions of `event` for which `filter_fn(event)` is true. The subscription cannot be removed."""
    async def emit(self, event: str, data: Any = None) -> None:
        """Builds one Event and delivers it to the event's handlers in registration order, awaiting each asynchronous one before the next. A handler's error reaches the caller."""
    async def emit_partitioned(self, event: str, partition_key: str, data: Any = None) -> None:
        """Emits `event` with the partition key added to the data under "__partition_key"."""

__all__ = ["EventEmitter"]
