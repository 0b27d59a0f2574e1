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
    """A provider sent bytes that are not valid UTF-8, in a reply body or in a line of a stream: such bytes are never replaced, the call (or the stream, at that line) raises this error. It is also a UnicodeDecodeError: `object` holds the body or the line, `start` and `end` the bad bytes, `reason` what Python's strict UTF-8 decoder says of them. An HTTP error body is not read as text to decode: its text in the status error shows U+FFFD for such bytes."""
    def __init__(self, encoding: str, object: bytes, start: int, end: int, reason: str) -> None: ...
