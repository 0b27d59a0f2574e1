"""VoiceSession: the voice turns of one conversation, with their state and cancellation."""
import asyncio
from typing import Any, AsyncIterator

from quarlo.runtime.voice.contracts import VoiceChunk, VoiceTurnRequest, VoiceTurnState
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider

__all__ = ["VoiceSession"]

class VoiceSession:
    """The voice turns of one conversation: every turn runs in this conversation, `state` is the state its turns last reported, and a new turn (or cancel()) cancels the one before."""
    conversation_id: str
    state: VoiceTurnState
    def __init__(self, runtime: Any, conversation_id: str) -> None: ...
    @property
    def _runtime(self) -> Any: ...
    @property
    def _active_cancel(self) -> asyncio.Event | None: ...
    def cancel(self) -> None:
        """Sets the signal of the registered turn, if any; the turn ends as cancelled at its next wait for the reply."""
    def turn(
        self, request: VoiceTurnRequest, *, stt: SpeechToTextProvider, tts: TextToSpeechProvider | None = None
    ) -> AsyncIterator[VoiceChunk]:
        """One turn of this conversation as an async stream of VoiceChunk (not awaited): the request is copied with the session's conversation id, and the previous turn's signal is set."""
