"""The voice turn's contracts: its states, the kinds of its output items, its request and the item."""
import enum
from typing import Any

__all__ = ["VoiceTurnState", "VoiceChunkKind", "VoiceTurnRequest", "VoiceChunk"]

class VoiceTurnState(enum.StrEnum):
    """The state a voice turn reports."""
    IDLE = "idle"
    TRANSCRIBING = "transcribing"
    THINKING = "thinking"
    SPEAKING = "speaking"
    FINISHED = "finished"
    CANCELLED = "cancelled"
    ERROR = "error"

class VoiceChunkKind(enum.StrEnum):
    """What an item of a voice turn's output stream reports."""
    STATE = "state"
    TRANSCRIPT = "transcript"
    AGENT_DELTA = "agent_delta"
    TOOL_CALL = "tool_call"
    AUDIO = "audio"

class VoiceTurnRequest:
    """The request that starts a voice turn: the recorded utterance and how to answer it."""
    audio: bytes
    media_type: str
    agent_name: str
    conversation_id: str | None
    language: str | None
    voice: str | None
    synthesize: bool
    metadata: dict[str, Any] | None
    def __init__(
        self, audio: bytes, media_type: str = "audio/wav", agent_name: str = "chat", conversation_id: str | None = None,
        language: str | None = None, voice: str | None = None, synthesize: bool = True,
        metadata: dict[str, Any] | None = None,
    ) -> None: ...

class VoiceChunk:
    """One item of a voice turn's output stream."""
    kind: VoiceChunkKind
    text: str
    audio: bytes | None
    media_type: str | None
    state: VoiceTurnState | None
    tool_call: Any
    finish_reason: str | None
    metadata: dict[str, Any] | None
    def __init__(
        self, kind: VoiceChunkKind, text: str = "", audio: bytes | None = None, media_type: str | None = None,
        state: VoiceTurnState | None = None, tool_call: Any = None, finish_reason: str | None = None,
        metadata: dict[str, Any] | None = None,
    ) -> None: ...
