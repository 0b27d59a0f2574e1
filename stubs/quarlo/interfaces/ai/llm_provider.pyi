from ...providers.base import LLMProvider as LLMProvider

__all__ = ["LLMProvider"]
