import pytest

from quarlo.runtime.voice import VoiceRuntime, VoiceSession, VoiceTurnRequest, VoiceTurnState

from .conftest import STT, Agent, collect, summary


class Recorder:
    """A runtime stand-in recording each turn's request and signal, yielding `chunks`."""

    def __init__(self, *chunks, error=None):
        self.chunks, self.error, self.turns = chunks, error, []

    def turn(self, request, *, stt, tts=None, cancel=None):
        self.turns.append((request, cancel))

        async def run():
            for c in self.chunks:
                yield c
            if self.error:
                raise self.error

        return run()


def test_one_session_per_conversation():
    rt = VoiceRuntime(Agent())
    a = rt.session("c1")
    assert rt.session("c1") is a and rt.session("c2") is not a and rt.session(None) is rt.session(None)
    assert (a.conversation_id, a.state, a._active_cancel, a._runtime is rt) == ("c1", VoiceTurnState.IDLE, None, True)
    assert list(rt._sessions) == ["c1", "c2", None]
    a.cancel()
    a.cancel()


async def test_turn_runs_in_the_sessions_conversation_and_tracks_state():
    agent = Agent("A reply.")
    session = VoiceRuntime(agent).session("conv")
    request = VoiceTurnRequest(b"", conversation_id="other")
    chunks = await collect(session.turn(request, stt=STT()))
    assert summary(chunks)[-1] == ("state", "finished", "stop", "")
    assert agent.requests[0].conversation_id == "conv" and request.conversation_id == "other"
    assert (session.state, session._active_cancel) == (VoiceTurnState.FINISHED, None)


async def test_two_tenants_never_share_a_conversation():
    agent = Agent("Answer.")
    rt = VoiceRuntime(agent)
    for tenant, conv in (("t1", "t1:c"), ("t2", "t2:c")):
        await collect(rt.session(conv).turn(VoiceTurnRequest(b"", metadata={"tenant": tenant}), stt=STT()))
    assert [(r.conversation_id, r.metadata) for r in agent.requests] == [("t1:c", {"tenant": "t1"}),
                                                                        ("t2:c", {"tenant": "t2"})]


async def test_a_new_turn_sets_the_previous_signal():
    rt = Recorder()
    session = VoiceSession(rt, "c")
    first = session.turn(VoiceTurnRequest(b""), stt=STT())
    signal_1 = session._active_cancel
    second = session.turn(VoiceTurnRequest(b""), stt=STT())
    signal_2 = session._active_cancel
    assert signal_1.is_set() and not signal_2.is_set() and signal_2 is not signal_1
    await collect(first)                     # the first turn starts with its signal set
    assert rt.turns[0][1] is signal_1 and session._active_cancel is signal_2
    session.cancel()                         # cancel() before the first read
    await collect(second)
    assert rt.turns[1][1].is_set() and session._active_cancel is None


async def test_close_and_error_clear_the_registration():
    from quarlo.runtime.voice import VoiceChunk, VoiceChunkKind

    def state(s):
        return VoiceChunk(VoiceChunkKind.STATE, state=s)

    rt = Recorder(state(VoiceTurnState.TRANSCRIBING), state(VoiceTurnState.THINKING), error=ValueError("broke"))
    session = VoiceSession(rt, "c")
    with pytest.raises(ValueError, match="broke"):
        await collect(session.turn(VoiceTurnRequest(b""), stt=STT()))
    assert (session.state, session._active_cancel) == (VoiceTurnState.THINKING, None)

    rt.error = None
    stream = session.turn(VoiceTurnRequest(b""), stt=STT())
    await stream.__anext__()
    await stream.aclose()
    assert session._active_cancel is None

    stream = session.turn(VoiceTurnRequest(b""), stt=STT())
    await stream.__anext__()
    newer = session.turn(VoiceTurnRequest(b""), stt=STT())
    await stream.aclose()
    assert session._active_cancel is not None and not session._active_cancel.is_set()
    await collect(newer)
    assert session._active_cancel is None
