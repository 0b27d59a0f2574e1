from typing import Any

__all__ = ["TranscriptionResult", "SpeechAudio"]

class TranscriptionResult:
    text: str
    language: str | None
    duration_seconds: float | None
    raw: dict[str, Any] | None
    def __init__(
        self, text: str, language: str | None = None, duration_seconds: float | None = None,
        raw: dict[str, Any] | None = None,
    ) -> None: ...

class SpeechAudio:
    data: bytes
    media_type: str
    voice: str | None
    raw: dict[str, Any] | None
    def __init__(
        self, data: bytes, media_type: str = "audio/mpeg", voice: str | None = None, raw: dict[str, Any] | None = None
    ) -> None: ...
