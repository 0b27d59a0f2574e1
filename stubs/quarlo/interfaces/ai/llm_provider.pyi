"""`LLMProvider`, the chat-model provider interface of `quarlo.providers.base`."""
from ...providers.base import LLMProvider as LLMProvider

__all__ = ["LLMProvider"]
