"""Registries of speech provider classes by name."""
from quarlo.core.registry import Registry
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider

__all__ = ["STTRegistry", "TTSRegistry"]

class STTRegistry(Registry[type[SpeechToTextProvider]]):
    """Speech-to-text provider classes by name."""
    def get(self, name: str) -> type[SpeechToTextProvider]:
        """The provider class registered under `name`; SpeechProviderNotFoundError when there is none."""

class TTSRegistry(Registry[type[TextToSpeechProvider]]):
    """Text-to-speech provider classes by name."""
    def get(self, name: str) -> type[TextToSpeechProvider]:
        """The provider class registered under `name`; SpeechProviderNotFoundError when there is none."""
