"""The speech provider error."""
from quarlo.errors.provider import ProviderError as ProviderError

__all__ = ["SpeechProviderNotFoundError"]

class SpeechProviderNotFoundError(ProviderError):
    """No speech provider of the kind ("stt" or "tts") is registered under the name."""
    def __init__(self, provider: str, kind: str) -> None: ...
