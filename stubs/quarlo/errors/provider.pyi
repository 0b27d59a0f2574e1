from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ProviderError", "ProviderNotFoundError", "ProviderTimeoutError", "ProviderRateLimitError", "ProviderDecodeError"]

class ProviderError(QuarloError): ...

class ProviderNotFoundError(ProviderError):
    def __init__(self, provider: str) -> None: ...

class ProviderTimeoutError(ProviderError):
    def __init__(self, provider: str, timeout: float) -> None: ...

class ProviderRateLimitError(ProviderError):
    def __init__(self, provider: str, retry_after: float) -> None: ...

class ProviderDecodeError(ProviderError, UnicodeDecodeError):
    """A provider sent text that is not valid UTF-8 (a streamed line, for example)."""
    def __init__(self, encoding: str, object: bytes, start: int, end: int, reason: str) -> None: ...
