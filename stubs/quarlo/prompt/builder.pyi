from quarlo.context.base import AIContext
from quarlo.core.types import Message
from quarlo.logging import Logger

__all__ = ["PromptBuilder"]

_logger: Logger | None

class PromptBuilder:
    _system_instruction: str
    _debug: bool
    def __init__(self, system_instruction: str = "You are a helpful assistant.", debug: bool = False) -> None: ...
    def build(self, context: AIContext) -> list[Message]: ...
