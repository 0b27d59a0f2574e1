"""VoiceRuntime: one spoken turn from audio to audio, reported as VoiceChunk items and "voice." events."""
import asyncio
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentRequest
from quarlo.runtime.voice.contracts import VoiceChunk, VoiceTurnRequest
from quarlo.runtime.voice.session import VoiceSession
from quarlo.speech.base import SpeechToTextProvider, TextToSpeechProvider

__all__ = ["VoiceRuntime"]

class _TurnOutcome:
    finish_reason: str | None
    error: str | None
    sentences: int
    def __init__(self, finish_reason: str | None = None, error: str | None = None, sentences: int = 0) -> None: ...

class VoiceRuntime:
    """Runs voice turns: transcribes an utterance, streams the agent's reply, speaks it sentence by sentence as it arrives, and reports each step as a VoiceChunk and a "voice." event. Holds no speech provider: each turn is given its own."""
    def __init__(self, agents: Any, *, events: Any = None, min_sentence_chars: int = 20) -> None: ...
    @property
    def _agents(self) -> Any: ...
    @property
    def _events(self) -> Any: ...
    @property
    def _min_sentence_chars(self) -> int: ...
    @property
    def _sessions(self) -> dict[str, VoiceSession]: ...
    def session(self, conversation_id: str) -> VoiceSession:
        """The voice session of a conversation: the one made before for this id, else a new one kept for the runtime's lifetime."""
    def turn(
        self, request: VoiceTurnRequest, *, stt: SpeechToTextProvider, tts: TextToSpeechProvider | None = None,
        cancel: asyncio.Event | None = None,
    ) -> AsyncIterator[VoiceChunk]:
        """One voice turn as an async stream of VoiceChunk, run as it is read (not awaited). `cancel` is an asyncio.Event: once set, the turn ends as cancelled at its next wait for the reply."""
    async def _emit(self, action: str, data: dict[str, Any]) -> None: ...
    async def _produce(
        self, agent_request: AgentRequest, request: VoiceTurnRequest, tts: TextToSpeechProvider | None,
        queue: asyncio.Queue[VoiceChunk | None], outcome: _TurnOutcome,
    ) -> None: ...
    async def _speak(
        self, queue: asyncio.Queue[VoiceChunk | None], tts: TextToSpeechProvider, sentence: str, voice: str | None,
        speaking: bool, outcome: _TurnOutcome,
    ) -> bool: ...
