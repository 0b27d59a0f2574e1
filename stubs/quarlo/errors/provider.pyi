"""LLM provider errors."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ProviderError", "ProviderNotFoundError", "ProviderTimeoutError", "ProviderRateLimitError", "ProviderDecodeError"]

class ProviderError(QuarloError):
    """Root of the provider errors."""

class ProviderNotFoundError(ProviderError):
    """No LLM provider is registered under the name."""
    def __init__(self, provider: str) -> None: ...

class ProviderTimeoutError(ProviderError):
    """A provider call ran out of time (`timeout` in seconds)."""
    def __init__(self, provider: str, timeout: float) -> None: ...

class ProviderRateLimitError(ProviderError):
    """A provider refused a call for its rate limit."""
    def __init__(self, provider: str, retry_after: float) -> None: ...

class ProviderDecodeError(ProviderError, UnicodeDecodeError):
    """A provider sent text that is not valid UTF-8 (a streamed line, for example)."""
    def __init__(self, encoding: str, object: bytes, start: int, end: int, reason: str) -> None: ...
