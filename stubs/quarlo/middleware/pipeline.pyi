from typing import Any

from quarlo.middleware.base import Handler, Middleware

class MiddlewarePipeline:
    """Runs a request through every registered middleware around a handler; the first added sees the request first and the response last."""
    def __init__(self) -> None: ...
    def add(self, middleware: Middleware) -> None:
        """Appends `middleware` as the innermost layer (no check of type or duplicates)."""
    def remove(self, middleware: Middleware) -> None:
        """Removes every entry that is this very object; silent when there is none."""
    @property
    def middleware(self) -> list[Middleware]:
        """A new list of the registered middleware, in registration order."""
    async def execute(self, request: Any, handler: Handler) -> Any:
        """Runs `request` through every middleware around `handler` and returns the outermost response."""

__all__ = ["MiddlewarePipeline"]
