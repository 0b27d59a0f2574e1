"""The voice turn runtime: one spoken turn from audio to audio, its contracts and sentence chunker."""
from quarlo.runtime.voice.chunker import SentenceChunker as SentenceChunker
from quarlo.runtime.voice.contracts import VoiceChunk as VoiceChunk
from quarlo.runtime.voice.contracts import VoiceChunkKind as VoiceChunkKind
from quarlo.runtime.voice.contracts import VoiceTurnRequest as VoiceTurnRequest
from quarlo.runtime.voice.contracts import VoiceTurnState as VoiceTurnState
from quarlo.runtime.voice.runtime import VoiceRuntime as VoiceRuntime
from quarlo.runtime.voice.session import VoiceSession as VoiceSession

__all__ = ["SentenceChunker", "VoiceChunk", "VoiceChunkKind", "VoiceRuntime", "VoiceSession", "VoiceTurnRequest",
           "VoiceTurnState"]
