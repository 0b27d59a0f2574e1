"""Speech provider interfaces: transcribe audio to text, synthesize text to audio."""
import abc
from typing import Any

from quarlo.speech.contracts import SpeechAudio, TranscriptionResult

__all__ = ["SpeechToTextProvider", "TextToSpeechProvider"]

class SpeechToTextProvider(abc.ABC):
    """A speech-to-text provider: one asynchronous operation, transcribe."""
    @abc.abstractmethod
    async def transcribe(
        self, audio: bytes, *, media_type: str = "audio/wav", language: str | None = None, **kwargs: Any
    ) -> TranscriptionResult:
        """The text recognised in `audio` (of media type `media_type`), as a TranscriptionResult."""

class TextToSpeechProvider(abc.ABC):
    """A text-to-speech provider: one asynchronous operation, synthesize."""
    @abc.abstractmethod
    async def synthesize(self, text: str, *, voice: str | None = None, **kwargs: Any) -> SpeechAudio:
        """`text` spoken (by `voice`, or the provider's choice), as SpeechAudio."""
