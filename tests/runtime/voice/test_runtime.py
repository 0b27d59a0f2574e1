import asyncio

import pytest

from quarlo.runtime.agent.contracts import AgentChunk
from quarlo.runtime.voice import VoiceRuntime, VoiceTurnRequest

from .conftest import STT, TTS, Agent, collect, summary, turn_tasks

S1 = "The first sentence is long enough. "
S2 = "And here comes the second one. "
S3 = "Finally the third of them all."


async def test_completed_turn_speaks_sentences_as_they_arrive(events):
    tts = TTS()
    agent = Agent(S1[:10], S1[10:] + S2[:5], S2[5:], AgentChunk(S3, finish_reason="stop"))
    rt = VoiceRuntime(agent, events=events.emitter)
    meta = {"tenant": "t1"}
    req = VoiceTurnRequest(b"wav", conversation_id="c1", voice="alto", metadata=meta, language="fr")
    stt = STT("  what is up?\u3000")
    chunks = await collect(rt.turn(req, stt=stt, tts=tts))
    assert summary(chunks) == [
        ("state", "transcribing"), ("transcript", "what is up?"), ("state", "thinking"),
        ("agent_delta", S1[:10]), ("agent_delta", S1[10:] + S2[:5]), ("state", "speaking"),
        ("audio", S1.strip(), b"1:" + S1.strip().encode(), "audio/ogg"),
        ("agent_delta", S2[5:]), ("audio", S2.strip(), b"2:" + S2.strip().encode(), "audio/ogg"),
        ("agent_delta", S3), ("audio", S3, b"3:" + S3.encode(), "audio/ogg"),
        ("state", "finished", "stop", ""),
    ]
    assert chunks[1].metadata == {"language": "en"}
    assert stt.calls == [(b"wav", "audio/wav", "fr")]
    assert tts.calls == [(S1.strip(), {"voice": "alto"}), (S2.strip(), {"voice": "alto"}), (S3, {"voice": "alto"})]
    [request] = agent.requests
    assert (request.name, request.input, request.conversation_id, request.metadata) == ("chat", "what is up?", "c1",
                                                                                         meta)
    assert request.metadata is meta and request.max_iterations == 10
    assert events.names == ["turn.started", "transcription.completed", "synthesis.completed", "turn.completed"]
    assert events.data("turn.started") == [{"conversation_id": "c1", "agent_name": "chat"}]
    done = events.data("transcription.completed")[0]
    assert (list(done), done["chars"], done["language"]) == (["latency_ms", "chars", "language"], 11, "en")
    synth = events.data("synthesis.completed")[0]
    assert list(synth) == ["sentences", "latency_ms"] and synth["sentences"] == 3
    end = events.data("turn.completed")[0]
    assert list(end) == ["latency_ms", "status", "conversation_id"] and end["status"] == "stop"
    assert all(isinstance(d["latency_ms"], float) and d["latency_ms"] >= 0 for d in (done, synth, end))
    assert await turn_tasks() == []


@pytest.mark.parametrize("conversation_id, expected", [(None, "default"), ("", "")])
async def test_conversation_id_rule(events, conversation_id, expected):
    agent = Agent("ok")
    rt = VoiceRuntime(agent, events=events.emitter)
    await collect(rt.turn(VoiceTurnRequest(b"", conversation_id=conversation_id), stt=STT()))
    assert agent.requests[0].conversation_id == expected
    assert [d["conversation_id"] for n, d in events.seen if "conversation_id" in d] == [expected] * 2


async def test_transcription_failure_and_empty_transcript(events):
    rt = VoiceRuntime(Agent("never"), events=events.emitter)
    chunks = await collect(rt.turn(VoiceTurnRequest(b""), stt=STT(error=ValueError("bad audio \ud800"))))
    assert summary(chunks) == [("state", "transcribing"), ("state", "error", "error", "bad audio \ud800")]
    assert events.names == ["turn.started", "transcription.failed", "turn.failed"]
    assert events.data("turn.failed") == [{"error": "bad audio \ud800", "conversation_id": "default"}]

    events.seen.clear()
    agent = Agent("never")
    rt = VoiceRuntime(agent, events=events.emitter)
    chunks = await collect(rt.turn(VoiceTurnRequest(b""), stt=STT(" \n\u2028 ")))
    assert summary(chunks) == [("state", "transcribing"), ("transcript", ""),
                               ("state", "finished", "empty_transcript", "")]
    assert events.names == ["turn.started", "transcription.completed", "turn.completed"]
    assert events.data("transcription.completed")[0]["chars"] == 0
    assert events.data("turn.completed")[0]["status"] == "empty_transcript" and agent.requests == []


@pytest.mark.parametrize("script, last, spoken", [
    (["Short reply."], ("state", "finished", "stop", ""), ["Short reply."]),
    ([AgentChunk("", finish_reason="max_iterations")], ("state", "finished", "max_iterations", ""), []),
    (["Spoken before the failure. ", AgentChunk("boom \ud800", finish_reason="error")],
     ("state", "error", "error", "boom \ud800"), ["Spoken before the failure."]),
    ([AgentChunk("", finish_reason="error")], ("state", "error", "error", "agent reported an error"), []),
    (["Spoken before the failure. ", "held back", KeyError("stream broke")],
     ("state", "error", "error", "'stream broke'"), ["Spoken before the failure."]),
])
async def test_reply_endings(events, script, last, spoken):
    tts = TTS()
    rt = VoiceRuntime(Agent(*script), events=events.emitter)
    chunks = await collect(rt.turn(VoiceTurnRequest(b""), stt=STT(), tts=tts))
    assert summary(chunks)[-1] == last
    assert [text for text, _ in tts.calls] == spoken
    assert all(options == {} for _, options in tts.calls)   # voice None: no voice argument at all
    raised = isinstance(script[-1], BaseException)
    assert ("synthesis.completed" in events.names) == (bool(spoken) and not raised)
    if last[2] == "error":
        assert events.data("turn.failed")[0]["error"] == last[3]


async def test_tool_call_before_text_and_no_speech_without_tts(events):
    agent = Agent(AgentChunk("Calling a tool now. ", tool_call_delta={"name": "x"}), AgentChunk("", finish_reason="stop"))
    rt = VoiceRuntime(agent, events=events.emitter)
    for tts, synthesize in ((None, True), (TTS(), False)):
        chunks = await collect(rt.turn(VoiceTurnRequest(b"", synthesize=synthesize), stt=STT(), tts=tts))
        assert summary(chunks)[3:] == [("tool_call", {"name": "x"}), ("agent_delta", "Calling a tool now. "),
                                       ("state", "finished", "stop", "")]
        assert tts is None or tts.calls == []
    assert "synthesis.completed" not in events.names


async def test_synthesis_failure_on_the_second_sentence(events):
    tts = TTS(fail_at=2)
    rt = VoiceRuntime(Agent(S1 + S2 + S3), events=events.emitter)
    chunks = await collect(rt.turn(VoiceTurnRequest(b""), stt=STT(), tts=tts))
    assert summary(chunks)[4:] == [("state", "speaking"), ("audio", S1.strip(), b"1:" + S1.strip().encode(), "audio/ogg"),
                                   ("state", "error", "error", "synthesis 2 failed")]
    assert "synthesis.completed" not in events.names


async def test_runtime_without_emitter_gives_the_same_chunks(events):
    a = await collect(VoiceRuntime(Agent(S1), events=events.emitter).turn(VoiceTurnRequest(b""), stt=STT(), tts=TTS()))
    b = await collect(VoiceRuntime(Agent(S1)).turn(VoiceTurnRequest(b""), stt=STT(), tts=TTS()))
    assert summary(a) == summary(b)


async def test_signal_set_before_the_turn(events):
    cancel = asyncio.Event()
    cancel.set()
    stt = STT()
    chunks = await collect(VoiceRuntime(Agent(S1), events=events.emitter).turn(VoiceTurnRequest(b""), stt=stt,
                                                                             cancel=cancel))
    assert summary(chunks) == [("state", "transcribing"), ("transcript", "Hello there."), ("state", "thinking"),
                               ("state", "cancelled", "cancelled", "")]
    assert stt.calls and events.names == ["turn.started", "transcription.completed", "turn.cancelled"]
    assert await turn_tasks() == []


async def test_signal_during_a_synthesis_cancels_the_producer(events):
    gate, cancel = asyncio.Event(), asyncio.Event()
    tts = TTS(gate=gate)
    stream = VoiceRuntime(Agent(S1, S2), events=events.emitter).turn(VoiceTurnRequest(b""), stt=STT(), tts=tts,
                                                                    cancel=cancel)
    got = []
    async for chunk in stream:
        got.append(chunk)
        if chunk.kind == "state" and chunk.state == "speaking":
            await asyncio.sleep(0)   # the producer now waits in its synthesis
            cancel.set()
    assert summary(got)[-2:] == [("state", "speaking"), ("state", "cancelled", "cancelled", "")]
    assert len(tts.calls) == 1 and not gate.is_set()
    assert events.names[-1] == "turn.cancelled" and "synthesis.completed" not in events.names
    assert await turn_tasks() == []


async def test_item_and_signal_in_the_same_wait_cancel_wins(events):
    # The agent's chunks come one per put on `gate`; the signal is set in the same loop pass as the
    # put that releases the next item, so both waiters are done when the turn looks.
    gate, cancel = asyncio.Queue(), asyncio.Event()
    stream = VoiceRuntime(Agent("first", "second", gate=gate), events=events.emitter).turn(
        VoiceTurnRequest(b""), stt=STT(), cancel=cancel)
    got = []
    gate.put_nowait(None)
    async for chunk in stream:
        got.append(chunk)
        if chunk.kind == "agent_delta":
            gate.put_nowait(None)
            for _ in range(5):
                await asyncio.sleep(0)
            cancel.set()
    texts = [c.text for c in got if c.kind == "agent_delta"]
    assert texts == ["first"] and summary(got)[-1] == ("state", "cancelled", "cancelled", "")


async def test_reader_closing_or_cancelled_leaves_no_task(events):
    gate = asyncio.Queue()
    stream = VoiceRuntime(Agent("one", "two", gate=gate), events=events.emitter).turn(VoiceTurnRequest(b""), stt=STT(),
                                                                                     cancel=asyncio.Event())
    gate.put_nowait(None)
    async for chunk in stream:
        if chunk.kind == "agent_delta":
            break
    await stream.aclose()
    assert await turn_tasks() == []
    assert not {"turn.completed", "turn.failed", "turn.cancelled"} & set(events.names)

    gate = asyncio.Queue()
    stream = VoiceRuntime(Agent("one", "two", gate=gate)).turn(VoiceTurnRequest(b""), stt=STT())

    async def read():
        async for _ in stream:
            pass

    reader = asyncio.ensure_future(read())
    for _ in range(10):
        await asyncio.sleep(0)
    reader.cancel()
    with pytest.raises(asyncio.CancelledError):
        await reader
    assert await turn_tasks() == []


async def test_closing_the_stream_returns_once_the_producer_and_watcher_stopped(events):
    seen = []

    class Waiting:
        def stream(self, request):
            async def run():
                yield AgentChunk("one")
                try:
                    await asyncio.Event().wait()
                except asyncio.CancelledError:
                    seen.append("producer cancelled")
                    raise

            return run()

    stream = VoiceRuntime(Waiting(), events=events.emitter).turn(VoiceTurnRequest(b""), stt=STT(),
                                                                cancel=asyncio.Event())
    async for chunk in stream:
        if chunk.kind == "agent_delta":
            break
    await stream.aclose()
    # No loop pass in between: the teardown ran inside aclose().
    assert seen == ["producer cancelled"]
    assert [t for t in asyncio.all_tasks() if t is not asyncio.current_task() and not t.done()] == []


async def test_failing_handler_on_turn_started(events):
    async def boom(event):
        raise RuntimeError("handler failed")

    events.emitter.on("voice.turn.started", boom)
    stt = STT()
    stream = VoiceRuntime(Agent("x"), events=events.emitter).turn(VoiceTurnRequest(b""), stt=stt)
    with pytest.raises(RuntimeError, match="handler failed"):
        await stream.__anext__()
    assert stt.calls == []


async def test_internal_operations_are_there(events):
    rt = VoiceRuntime(Agent("A sentence long enough to speak. "), events=events.emitter, min_sentence_chars=5)
    assert (rt._min_sentence_chars, rt._events is events.emitter, rt._sessions) == (5, True, {})
    await rt._emit("custom", {"k": 1})
    queue, tts = asyncio.Queue(), TTS()
    from quarlo.runtime.voice.runtime import _TurnOutcome
    outcome = _TurnOutcome()
    assert await rt._speak(queue, tts, "Hi.", None, False, outcome) is True
    assert outcome.sentences == 1 and [queue.get_nowait().kind for _ in range(2)] == ["state", "audio"]
    from quarlo.runtime.agent.contracts import AgentRequest
    await rt._produce(AgentRequest("chat", "q"), VoiceTurnRequest(b""), None, queue, outcome)
    assert [queue.get_nowait() for _ in range(2)][1] is None
