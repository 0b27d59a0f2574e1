from typing import Any

from quarlo.events.base import Event, EventHandler

class LoggingHandler:
    """An event handler that writes every event it receives to a logger at info level."""
    def __init__(self, logger: Any) -> None: ...
    def __call__(self, event: Event) -> None: ...

def create_logging_handler(logger: Any) -> EventHandler:
    """A new LoggingHandler for `logger`."""
