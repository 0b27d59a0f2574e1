from quarlo.core.types import Message
from quarlo.logging import Logger

__all__ = ["PromptOptimizer"]

_logger: Logger | None

class PromptOptimizer:
    _debug: bool
    def __init__(self, debug: bool = False) -> None: ...
    def optimize(self, messages: list[Message]) -> list[Message]: ...
