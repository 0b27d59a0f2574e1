import asyncio
from typing import Any, AsyncIterator

from quarlo.runtime.voice.contracts import VoiceChunk, VoiceTurnRequest, VoiceTurnState
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider

__all__ = ["VoiceSession"]

class VoiceSession:
    conversation_id: str
    state: VoiceTurnState
    def __init__(self, runtime: Any, conversation_id: str) -> None: ...
    @property
    def _runtime(self) -> Any: ...
    @property
    def _active_cancel(self) -> asyncio.Event | None: ...
    def cancel(self) -> None: ...
    def turn(
        self, request: VoiceTurnRequest, *, stt: SpeechToTextProvider, tts: TextToSpeechProvider | None = None
    ) -> AsyncIterator[VoiceChunk]: ...
