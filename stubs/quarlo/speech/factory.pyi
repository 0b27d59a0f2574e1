"""Default speech provider registries and the functions that register and create providers by name."""
from typing import Any

from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider
from quarlo.speech.registry import STTRegistry, TTSRegistry

__all__ = ["default_stt_registry", "default_tts_registry", "register_stt", "register_tts", "create_stt", "create_tts"]

_default_stt_registry: STTRegistry | None
_default_tts_registry: TTSRegistry | None

def default_stt_registry() -> STTRegistry:
    """The process-wide default STTRegistry (the same object on every call)."""
def default_tts_registry() -> TTSRegistry:
    """The process-wide default TTSRegistry (the same object on every call)."""
def register_stt(name: str, provider_class: type[SpeechToTextProvider], registry: STTRegistry | None = None) -> None:
    """Registers a speech-to-text provider class under `name` (in `registry`, else the default), replacing any earlier one."""
def register_tts(name: str, provider_class: type[TextToSpeechProvider], registry: TTSRegistry | None = None) -> None:
    """Registers a text-to-speech provider class under `name` (in `registry`, else the default), replacing any earlier one."""
def create_stt(name: str, registry: STTRegistry | None = None, **options: Any) -> SpeechToTextProvider:
    """A new speech-to-text provider: the class registered under `name`, called with `options`. SpeechProviderNotFoundError when no class is registered there."""
def create_tts(name: str, registry: TTSRegistry | None = None, **options: Any) -> TextToSpeechProvider:
    """A new text-to-speech provider: the class registered under `name`, called with `options`. SpeechProviderNotFoundError when no class is registered there."""
