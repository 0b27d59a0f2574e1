from quarlo.errors.provider import ProviderError as ProviderError

__all__ = ["SpeechProviderNotFoundError"]

class SpeechProviderNotFoundError(ProviderError):
    def __init__(self, provider: str, kind: str) -> None: ...
