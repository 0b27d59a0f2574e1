"""Speech records: the text recognised in audio and the audio synthesised from text."""
from typing import Any

__all__ = ["TranscriptionResult", "SpeechAudio"]

class TranscriptionResult:
    """The text recognised in a piece of audio."""
    text: str
    language: str | None
    duration_seconds: float | None
    raw: dict[str, Any] | None
    def __init__(
        self, text: str, language: str | None = None, duration_seconds: float | None = None,
        raw: dict[str, Any] | None = None,
    ) -> None: ...

class SpeechAudio:
    """Audio synthesised from a text."""
    data: bytes
    media_type: str
    voice: str | None
    raw: dict[str, Any] | None
    def __init__(
        self, data: bytes, media_type: str = "audio/mpeg", voice: str | None = None, raw: dict[str, Any] | None = None
    ) -> None: ...
