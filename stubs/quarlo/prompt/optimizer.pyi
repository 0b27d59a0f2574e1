"""The prompt optimizer: drops empty and repeated messages and collapses white space."""
from quarlo.core.types import Message
from quarlo.logging import Logger

__all__ = ["PromptOptimizer"]

_logger: Logger | None

class PromptOptimizer:
    """Cleans a Message list: drops messages whose content is only white space and later repeats of a role and trimmed content, and collapses every white-space run of the kept contents to one space."""
    _debug: bool
    def __init__(self, debug: bool = False) -> None: ...
    def optimize(self, messages: list[Message]) -> list[Message]:
        """A new list of new Message records (metadata dictionaries shared with the input), in input order; the input is left unchanged."""
