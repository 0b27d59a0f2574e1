import asyncio
import threading

import pytest

from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.runtime.model import streaming
from quarlo.runtime.model.contracts import (ChatMessage, ContentPart, FinishReason, MessageRole, ModelCapability,
                                            ModelInfo, ModelRequest, ModelStreamChunk, RequestTransformationError,
                                            StreamOptions, TokenUsage)
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.model.streaming.coordinator import StreamingCoordinator


def chunk(i, usage=None):
    return ModelStreamChunk("r", i, str(i), usage=usage)


async def source(items, fail_after=None):
    for n, item in enumerate(items):
        if fail_after is not None and n == fail_after:
            raise RuntimeError("source broke")
        yield item


def runtime():
    rt = ModelRuntime()
    rt._metadata_registry.register(ModelInfo("m", provider="p", provider_model_id="m-id",
                                             capabilities=[ModelCapability.CHAT]))
    return rt


# --- the coordinator ------------------------------------------------------------------------------

async def test_forwards_and_collects_latest_usage():
    usages = {1: TokenUsage(1, 1, 2), 4: TokenUsage(5, 5, 10)}
    chunks = [chunk(i, usages.get(i)) for i in range(6)]
    c = StreamingCoordinator(source(chunks))
    assert c.is_active and c.collected_usage is None and c._options == StreamOptions() and not c._cancelled
    got = []
    async for item in c:
        got.append(item)
        if item.chunk_index in usages:
            assert c.collected_usage is usages[item.chunk_index]
    assert got == chunks and all(a is b for a, b in zip(got, chunks))
    assert c.collected_usage is usages[4] and not c.is_active
    assert not [n for n, v in vars(streaming).items() if not n.startswith("_") and not isinstance(v, type(streaming))]


async def test_usage_collection_off():
    c = StreamingCoordinator(raw_stream=source([chunk(0, TokenUsage(1))]), options=StreamOptions(include_usage=False))
    got = [x async for x in c]
    assert got[0].usage == TokenUsage(1) and c.collected_usage is None


async def test_empty_source():
    c = StreamingCoordinator(source([]))
    assert [x async for x in c] == [] and not c.is_active and c.collected_usage is None


async def test_cancel_before_and_during():
    taken = []

    async def tracked():
        for i in range(5):
            taken.append(i)
            yield chunk(i)

    src = tracked()
    c = StreamingCoordinator(src)
    await c.cancel()
    assert not c.is_active
    assert [x async for x in c] == [] and taken == [0]
    # The pass let go of the source without closing it: its owner can still read the rest.
    assert [x.chunk_index async for x in src] == [1, 2, 3, 4]
    taken.clear()
    src = tracked()
    c = StreamingCoordinator(src)
    got = []
    async for item in c:
        got.append(item.chunk_index)
        if item.chunk_index == 1:
            await c.cancel()
            assert not c.is_active
    assert got == [0, 1] and taken == [0, 1, 2]
    await src.aclose()  # its owner's to close, before the loop does it for a generator left suspended


async def test_source_error_after_two_chunks():
    c = StreamingCoordinator(source([chunk(0), chunk(1), chunk(2)], fail_after=2))
    got = []
    with pytest.raises(RuntimeError, match="source broke"):
        async for item in c:
            got.append(item)
    assert len(got) == 2 and not c.is_active


async def test_early_close_and_second_pass():
    items = source([chunk(i) for i in range(4)])
    c = StreamingCoordinator(items)
    first = c.__aiter__()
    assert (await first.__anext__()).chunk_index == 0
    await first.aclose()
    assert not c.is_active
    rest = [x.chunk_index async for x in c]
    assert rest == [1, 2, 3] and not c.is_active


async def test_error_delivered_by_the_consumer_ends_the_pass():
    c = StreamingCoordinator(source([chunk(0, TokenUsage(3)), chunk(1), chunk(2)]))
    run = c.__aiter__()
    assert (await run.__anext__()).chunk_index == 0
    err = ValueError("consumer gave up")
    with pytest.raises(ValueError) as raised:
        await run.athrow(err)
    assert raised.value is err
    assert not c.is_active and c.collected_usage == TokenUsage(3)
    with pytest.raises(StopAsyncIteration):
        await run.asend(None)


async def test_not_iterable_source():
    with pytest.raises(TypeError):
        [x async for x in StreamingCoordinator(42)]


# --- the facade's stream ------------------------------------------------------------------------

async def test_stream_numbers_pieces_and_closes(scripted):
    got = [c async for c in runtime().stream(ModelRequest("r1", temperature=0.5), provider=scripted)]
    assert [(c.chunk_index, c.delta, c.is_final, c.finish_reason) for c in got] == [
        (0, "a", False, None), (1, "b", False, None), (2, "", True, FinishReason.STOP)]
    assert all((c.request_id, c.model, c.provider, c.usage) == ("r1", "m", "p", None) for c in got)
    assert scripted.streams == [("", {"temperature": 0.5})]


async def test_stream_of_nothing_is_one_closing_chunk(provider_class):
    got = [c async for c in runtime().stream(ModelRequest("r"), provider=provider_class(pieces=()))]
    assert [(c.chunk_index, c.is_final) for c in got] == [(0, True)]


@pytest.mark.parametrize("kwargs, prompt", [
    ({"input": "the input", "messages": [ChatMessage(MessageRole.USER, "ignored")]}, "the input"),
    ({"input": "", "messages": [ChatMessage(MessageRole.USER, t) for t in ("first", "", "second")]}, "first\nsecond"),
    ({}, ""),
])
async def test_stream_prompt(scripted, kwargs, prompt):
    [c async for c in runtime().stream(ModelRequest("r", **kwargs), provider=scripted)]
    assert scripted.streams[0][0] == prompt


async def test_stream_rejects_content_parts_in_prompt(scripted):
    req = ModelRequest("r", messages=[ChatMessage(MessageRole.USER, [ContentPart("text", text="x")])])
    with pytest.raises(TypeError):
        [c async for c in runtime().stream(req, provider=scripted)]


async def test_stream_is_lazy_and_errors_arrive_on_first_chunk():
    s = ModelRuntime().stream(ModelRequest("r"))
    rt = runtime()
    s = rt.stream(ModelRequest("r"))
    with pytest.raises(RequestTransformationError, match="No provider provided"):
        await s.__anext__()

    class Nothing:
        pass

    with pytest.raises(RequestTransformationError, match="Provider does not support streaming: <class"):
        [c async for c in rt.stream(ModelRequest("r"), provider=Nothing())]


async def test_stream_from_chunk_provider_is_passed_unchanged():
    class ChunkProvider:
        def stream(self, **kw):
            self.kw = kw
            return source([chunk(7)])

    p = ChunkProvider()
    got = [c async for c in runtime().stream(ModelRequest("r", top_p=1.0), provider=p)]
    assert [c.chunk_index for c in got] == [7]
    assert p.kw == {"messages": [], "model": "m-id", "temperature": None, "max_tokens": None}


async def test_early_close_releases_the_provider_stream(provider_class):
    closed = asyncio.Event()

    class Endless(provider_class):
        def stream(self, prompt, **kw):
            return self._forever()

        async def _forever(self):
            try:
                while True:
                    yield "x"
            finally:
                closed.set()

    s = runtime().stream(ModelRequest("r"), provider=Endless())
    assert (await s.__anext__()).delta == "x"
    await s.aclose()
    await asyncio.wait_for(closed.wait(), 1)


async def test_stream_through_the_openai_compatible_standin(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk("Hel"), standin.chunk("lo"), "data: [DONE]\n\n"]))
    provider = OpenAICompatibleProvider(api_key="sk-test", base_url=standin.url)
    got = [c async for c in runtime().stream(ModelRequest("r", messages=[ChatMessage(MessageRole.USER, "hi")]),
                                             provider=provider)]
    assert [c.delta for c in got] == ["Hel", "lo", ""] and got[-1].is_final
    assert standin.requests[0].json()["messages"][-1]["content"] == "hi"


async def test_closing_early_drops_the_standin_connection(standin):
    broken = threading.Event()
    send = standin._send

    def watching(handler, answer):
        try:
            send(handler, answer)
        except (BrokenPipeError, ConnectionResetError):
            broken.set()

    standin._send = watching
    standin.queue("/chat/completions", standin.sse([standin.chunk(str(i)) for i in range(200)], delay=0.01))
    provider = OpenAICompatibleProvider(api_key="sk-test", base_url=standin.url)
    s = runtime().stream(ModelRequest("r"), provider=provider)
    assert (await s.__anext__()).delta == "0"
    await s.aclose()
    assert await asyncio.to_thread(broken.wait, 60)  # the bound is for a connection never broken


async def test_error_thrown_in_by_the_consumer_ends_the_provider_stream(standin):
    broken = threading.Event()
    send = standin._send

    def watching(handler, answer):
        try:
            send(handler, answer)
        except (BrokenPipeError, ConnectionResetError):
            broken.set()

    standin._send = watching
    standin.queue("/chat/completions", standin.sse([standin.chunk(str(i)) for i in range(200)], delay=0.01))
    provider = OpenAICompatibleProvider(api_key="sk-test", base_url=standin.url)
    s = runtime().stream(ModelRequest("r"), provider=provider)
    assert (await s.__anext__()).delta == "0"
    err = KeyError("consumer stops here")
    with pytest.raises(KeyError) as raised:
        await s.athrow(err)
    assert raised.value is err
    with pytest.raises(StopAsyncIteration):
        await s.__anext__()
    assert await asyncio.to_thread(broken.wait, 60)  # the bound is for a connection never broken


async def test_cancelling_the_consumer_passes_through_and_releases(provider_class):
    gate, waiting, closed = asyncio.Event(), asyncio.Event(), asyncio.Event()

    class Waiting(provider_class):
        def stream(self, prompt, **kw):
            return self._wait()

        async def _wait(self):
            try:
                yield "first"
                waiting.set()
                await gate.wait()
                yield "never"
            finally:
                closed.set()

    s = runtime().stream(ModelRequest("r"), provider=Waiting())

    async def consume():
        return [c.delta async for c in s]

    task = asyncio.ensure_future(consume())
    await waiting.wait()  # the consumer has the first piece and waits for the next
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.wait_for(closed.wait(), 60)
