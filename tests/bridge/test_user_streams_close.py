"""A user's async generator that the package iterates (a provider's stream, an agent's stream, a voice
turn, a model stream) is closed when the package stops early: its `finally` runs to its end, awaits
included, and no aclose() is left un-awaited."""
import asyncio
import gc
import logging
import warnings

import pytest
from rag_stand_ins import ModelStandIn, PromptStandIn, ScriptedLLM, ScriptedPlanning, ScriptedProvider, registry

from quarlo.foundation.cache.memory import MemoryCache
from quarlo.providers import CachingProvider, FallbackProvider, LLMProvider, RateLimitedProvider
from quarlo.rag.orchestrator import RAGOrchestrator
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.runtime.agent import AgentRequest, AgentRuntime
from quarlo.runtime.agent.contracts import AgentChunk
from quarlo.runtime.model.contracts import ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.voice import VoiceChunk, VoiceChunkKind, VoiceRuntime, VoiceSession, VoiceTurnRequest, VoiceTurnState
from quarlo.speech.contracts import TranscriptionResult


class Source:
    """The user's stream: three items made by `make`; with `block`, it waits for ever before its second.
    Its cleanup awaits (as closing a connection does) before it records that it ran."""

    def __init__(self, make, block=False):
        self.make, self.block = make, block
        self.taken, self.closed = 0, False

    async def gen(self):
        try:
            for i in range(3):
                if i == 1 and self.block:
                    await asyncio.Event().wait()
                self.taken += 1
                yield self.make(i)
        finally:
            await asyncio.sleep(0)
            self.closed = True


class Provider(LLMProvider):
    def __init__(self, source):
        self.source = source

    def stream(self, prompt, **kw):
        return self.source.gen()

    async def complete(self, prompt, **kw):
        return ""

    async def embed(self, text):
        return [0.0]


class STT:
    async def transcribe(self, audio, **options):
        return TranscriptionResult("Hello there.", language="en")


class Agents:
    def __init__(self, source):
        self.source = source

    def stream(self, request):
        return self.source.gen()


class VoiceTurns:
    def __init__(self, source):
        self.source = source

    def turn(self, request, *, stt, tts=None, cancel=None):
        return self.source.gen()


class StreamingModel(ModelStandIn):
    def __init__(self, source):
        super().__init__()
        self.source = source

    def stream(self, request, context=None, provider=None):
        return self.source.gen()


def model_runtime(source):
    rt = ModelRuntime()
    rt._metadata_registry.register(ModelInfo("m", provider="p", provider_model_id="m-id",
                                             capabilities=[ModelCapability.CHAT]))
    return rt.stream(ModelRequest("r"), provider=Provider(source))


def rag(source):
    orch = RAGOrchestrator(ScriptedPlanning(["a"]), registry(ScriptedProvider("a", [])), PostRetrievalPipeline(),
                           PromptStandIn(), StreamingModel(source), ScriptedLLM("score=0.90"))
    return orch.stream("q")


# Each road: how the item of the user's stream is made, and the package's stream over it.
ROADS = {
    "agent runtime (chat loop)": (str, lambda s: AgentRuntime(provider=Provider(s)).stream(AgentRequest("chat", "x"))),
    "model runtime": (str, model_runtime),
    "fallback provider": (str, lambda s: FallbackProvider([Provider(s)]).stream("p")),
    "rate-limited provider": (str, lambda s: RateLimitedProvider(Provider(s), min_interval=0).stream("p")),
    "caching provider": (str, lambda s: CachingProvider(Provider(s), cache=MemoryCache()).stream("p")),
    "voice turn": (lambda i: AgentChunk(f"Sentence {i}. "),
                   lambda s: VoiceRuntime(Agents(s)).turn(VoiceTurnRequest(b""), stt=STT())),
    "voice session": (lambda i: VoiceChunk(VoiceChunkKind.STATE, state=VoiceTurnState.THINKING),
                      lambda s: VoiceSession(VoiceTurns(s), "c").turn(VoiceTurnRequest(b""), stt=STT())),
    "rag stream": (str, rag),
}


async def settle():
    for _ in range(10):
        await asyncio.sleep(0)


async def first_from_source(stream, source):
    while not source.taken:
        await stream.__anext__()


async def stop_by_aclose(stream, source):
    await first_from_source(stream, source)
    await stream.aclose()


async def stop_by_break(stream, source):
    async for _ in stream:
        if source.taken:
            break
    del stream


async def stop_by_error(stream, source):
    await first_from_source(stream, source)
    with pytest.raises(LookupError, match="consumer gave up"):
        await stream.athrow(LookupError("consumer gave up"))


async def stop_by_cancel(stream, source):
    async def consume():
        async for _ in stream:
            pass

    task = asyncio.ensure_future(consume())
    while not source.taken:
        await asyncio.sleep(0)
    await settle()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


STOPS = {"aclose": stop_by_aclose, "break": stop_by_break, "error": stop_by_error, "cancel": stop_by_cancel}


@pytest.mark.parametrize("stop", STOPS)
@pytest.mark.parametrize("road", ROADS)
async def test_user_stream_is_closed_when_iteration_stops_early(road, stop):
    make, open_stream = ROADS[road]
    source = Source(make, block=stop == "cancel")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        await STOPS[stop](open_stream(source), source)
        await settle()
        gc.collect()
    assert source.taken >= 1 and source.closed
    assert [str(w.message) for w in seen if "never awaited" in str(w.message)] == []


async def test_aclose_awaits_the_close_of_the_user_stream():
    # The consumer's aclose() completes once the user's cleanup has run, awaits included.
    source = Source(str)
    stream = FallbackProvider([Provider(source)]).stream("p")
    assert await stream.__anext__() == "0"
    await stream.aclose()
    assert source.closed


async def test_an_error_of_the_user_cleanup_is_logged_not_raised(caplog):
    # By the time the user's stream is closed, the consumer has stopped: its cleanup's error is logged.
    async def failing_cleanup():
        try:
            yield "0"
            yield "1"
        finally:
            raise OSError("connection reset \ud800")

    provider = Provider(None)
    provider.stream = lambda prompt, **kw: failing_cleanup()
    stream = FallbackProvider([provider]).stream("p")
    assert await stream.__anext__() == "0"
    with caplog.at_level(logging.WARNING, logger="quarlo.bridge"):
        await stream.aclose()
    [record] = [r for r in caplog.records if r.name == "quarlo.bridge"]
    assert record.levelno == logging.WARNING and "connection reset" in record.getMessage()
