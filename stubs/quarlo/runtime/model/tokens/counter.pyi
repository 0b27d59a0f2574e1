"""The token counter interface."""
import abc
from typing import Any

class TokenCounter(abc.ABC):
    """Counts tokens for one provider: count_tokens, count_tokens_batch and the provider_name property, all synchronous and abstract."""
    @abc.abstractmethod
    def count_tokens(self, text: str | list[Any], model: str) -> int:
        """The token count of a text or a list of messages."""
    @abc.abstractmethod
    def count_tokens_batch(self, texts: list[str], model: str) -> list[int]:
        """The token count of each text."""
    @property
    @abc.abstractmethod
    def provider_name(self) -> str:
        """The provider whose tokens this counter counts."""
