"""OpenAI speech adapters: transcription (multipart upload) and speech synthesis (JSON request)."""
from collections.abc import Mapping
from typing import Any

from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider
from quarlo.speech.contracts import SpeechAudio, TranscriptionResult

__all__ = ["OpenAISpeechToText", "OpenAITextToSpeech"]

_DEFAULT_BASE_URL: str
_RETRY_STATUS: frozenset[int]
_EXTENSIONS: dict[str, str]
_TTS_MEDIA_TYPES: dict[str, str]

def _encode_multipart(fields: Mapping[str, str], file_field: tuple[str, str, str, bytes]) -> tuple[bytes, str]: ...
def _record_sleeps(on: bool) -> None: ...
def _recorded_sleeps() -> list[float]: ...

class _OpenAISpeechBase:
    def __init__(self, api_key: str, base_url: str | None, timeout: float, max_retries: int) -> None: ...
    @property
    def _api_key(self) -> str: ...
    @property
    def _base_url(self) -> str: ...
    @property
    def _timeout(self) -> float: ...
    @property
    def _max_retries(self) -> int: ...
    def _post(self, path: str, body: bytes, content_type: str) -> bytes: ...

class OpenAISpeechToText(_OpenAISpeechBase, SpeechToTextProvider):
    """Speech to text through OpenAI's transcription endpoint."""
    def __init__(
        self, api_key: str, model: str = "whisper-1", base_url: str | None = None, timeout: float = 60.0,
        max_retries: int = 3,
    ) -> None: ...
    @property
    def _model(self) -> str: ...
    async def transcribe(
        self, audio: bytes, *, media_type: str = "audio/wav", language: str | None = None, **kwargs: Any
    ) -> TranscriptionResult:
        """Uploads `audio` for transcription; further named options become form fields."""

class OpenAITextToSpeech(_OpenAISpeechBase, TextToSpeechProvider):
    """Text to speech through OpenAI's speech endpoint."""
    def __init__(
        self, api_key: str, model: str = "tts-1", voice: str = "alloy", response_format: str = "mp3",
        base_url: str | None = None, timeout: float = 60.0, max_retries: int = 3,
    ) -> None: ...
    @property
    def _model(self) -> str: ...
    @property
    def _voice(self) -> str: ...
    @property
    def _response_format(self) -> str: ...
    async def synthesize(self, text: str, *, voice: str | None = None, **kwargs: Any) -> SpeechAudio:
        """Synthesizes `text`; further named options are merged into the JSON request."""
