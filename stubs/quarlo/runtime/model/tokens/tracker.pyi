"""The token usage tracker."""
from typing import Any

from quarlo.runtime.model.tokens.counter import TokenCounter

class TokenUsageTracker:
    """Counts input and output tokens with the counter registered for a provider, or by a character estimate when there is none. It keeps no totals."""
    def __init__(self, counters: dict[str, TokenCounter] | None = None) -> None: ...
    async def count_input_tokens(self, messages: list[Any], model: str, provider: str) -> int:
        """Tokens of the input messages for `provider`."""
    async def count_output_tokens(self, text: str, model: str, provider: str) -> int:
        """Tokens of an output text for `provider`."""
