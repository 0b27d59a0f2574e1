"""The built-in token counter."""
from typing import Any

from quarlo.runtime.model.tokens.counter import TokenCounter

class DefaultTokenCounter(TokenCounter):
    """Estimates tokens as a quarter of the characters, at least 1 per counted piece."""
    def count_tokens(self, text: str | list[Any], model: str) -> int:
        """Tokens of a text, or of the contents of a list of messages."""
    def count_tokens_batch(self, texts: list[str], model: str) -> list[int]:
        """Tokens of each text, in input order."""
    @property
    def provider_name(self) -> str:
        """Always "default"."""
