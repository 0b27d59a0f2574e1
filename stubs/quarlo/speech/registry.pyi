from quarlo.core.registry import Registry
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider

__all__ = ["STTRegistry", "TTSRegistry"]

class STTRegistry(Registry[type[SpeechToTextProvider]]):
    def get(self, name: str) -> type[SpeechToTextProvider]: ...

class TTSRegistry(Registry[type[TextToSpeechProvider]]):
    def get(self, name: str) -> type[TextToSpeechProvider]: ...
