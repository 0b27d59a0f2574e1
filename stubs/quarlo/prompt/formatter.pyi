"""The provider prompt formatter: chat messages in one chat API's message shape."""
from typing import Any

from quarlo.core.types import Message
from quarlo.logging import Logger

__all__ = ["PromptFormatter"]

_logger: Logger | None

class PromptFormatter:
    """Converts Message lists to a chat API's message list: "gemini" (role user/model, parts), "anthropic" (system becomes user) or, for any other provider text, OpenAI's role/content shape. Metadata is dropped."""
    _provider: str
    _debug: bool
    def __init__(self, provider: str = "openai", debug: bool = False) -> None: ...
    def format(self, messages: list[Message]) -> list[dict[str, Any]]:
        """A new list of new dictionaries, one per message, in the provider's shape."""
    def _format_openai(self, messages: list[Message]) -> list[dict[str, Any]]: ...
    def _format_gemini(self, messages: list[Message]) -> list[dict[str, Any]]: ...
    def _format_anthropic(self, messages: list[Message]) -> list[dict[str, Any]]: ...
