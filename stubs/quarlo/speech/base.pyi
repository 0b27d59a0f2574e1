import abc
from typing import Any

from quarlo.speech.contracts import SpeechAudio, TranscriptionResult

__all__ = ["SpeechToTextProvider", "TextToSpeechProvider"]

class SpeechToTextProvider(abc.ABC):
    @abc.abstractmethod
    async def transcribe(
        self, audio: bytes, *, media_type: str = "audio/wav", language: str | None = None, **kwargs: Any
    ) -> TranscriptionResult: ...

class TextToSpeechProvider(abc.ABC):
    @abc.abstractmethod
    async def synthesize(self, text: str, *, voice: str | None = None, **kwargs: Any) -> SpeechAudio: ...
