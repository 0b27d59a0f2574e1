"""The prompt builder: the chat messages of one assembled context."""
from quarlo.context.base import AIContext
from quarlo.core.types import Message
from quarlo.logging import Logger

__all__ = ["PromptBuilder"]

_logger: Logger | None

class PromptBuilder:
    """Turns an AIContext (of quarlo.context.base) into chat messages: one system message carrying the instruction, the memory, the knowledge documents and the tool results, then the conversation turns, then the user input. Memory content goes into the prompt, never into logs."""
    _system_instruction: str
    _debug: bool
    def __init__(self, system_instruction: str = "You are a helpful assistant.", debug: bool = False) -> None: ...
    def build(self, context: AIContext) -> list[Message]:
        """The list of Message for `context`; the first is always the system message."""
