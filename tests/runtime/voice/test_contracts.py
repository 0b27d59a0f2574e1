import copy

import quarlo.runtime.voice as voice
from quarlo.runtime.voice import VoiceChunk, VoiceChunkKind, VoiceTurnRequest, VoiceTurnState


def test_package_surface_in_order():
    assert voice.__all__ == ["SentenceChunker", "VoiceChunk", "VoiceChunkKind", "VoiceRuntime", "VoiceSession",
                             "VoiceTurnRequest", "VoiceTurnState"]


def test_defaults_enums_and_copies():
    r = VoiceTurnRequest(b"RIFF")
    assert (r.audio, r.media_type, r.agent_name, r.synthesize) == (b"RIFF", "audio/wav", "chat", True)
    assert (r.conversation_id, r.language, r.voice, r.metadata) == (None, None, None, None)
    c = VoiceChunk(VoiceChunkKind.STATE)
    assert c.text == "" and all(getattr(c, f) is None for f in
                                ("audio", "media_type", "state", "tool_call", "finish_reason", "metadata"))
    assert VoiceTurnState.CANCELLED == "cancelled" and str(VoiceChunkKind.AGENT_DELTA) == "agent_delta"
    assert [m.value for m in VoiceTurnState] == ["idle", "transcribing", "thinking", "speaking", "finished",
                                                 "cancelled", "error"]
    r2 = copy.copy(r)
    r2.voice = "alto"
    assert (r.voice, r2 == r, r2.audio) == (None, False, b"RIFF")
