import abc
from typing import Any

class TokenCounter(abc.ABC):
    @abc.abstractmethod
    def count_tokens(self, text: str | list[Any], model: str) -> int: ...
    @abc.abstractmethod
    def count_tokens_batch(self, texts: list[str], model: str) -> list[int]: ...
    @property
    @abc.abstractmethod
    def provider_name(self) -> str: ...
