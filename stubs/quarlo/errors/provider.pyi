from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["ProviderError", "ProviderNotFoundError", "ProviderTimeoutError", "ProviderRateLimitError"]

class ProviderError(QuarloError): ...

class ProviderNotFoundError(ProviderError):
    def __init__(self, provider: str) -> None: ...

class ProviderTimeoutError(ProviderError):
    def __init__(self, provider: str, timeout: float) -> None: ...

class ProviderRateLimitError(ProviderError):
    def __init__(self, provider: str, retry_after: float) -> None: ...
