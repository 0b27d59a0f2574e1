import types

import pytest

from quarlo.runtime.model import transformers
from quarlo.runtime.model.contracts import ModelCapability, ModelInfo, ModelRequest, ModelResponse, ModelStreamChunk, TokenUsage
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate
from quarlo.runtime.model.registrar import ModelRuntimeRegistrar
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.model.selection.default import DefaultModelSelector
from quarlo.runtime.model.tokens.counter import TokenCounter
from quarlo.runtime.model.transformers.request import RequestTransformer
from quarlo.runtime.model.transformers.response import ResponseAdapter
from quarlo.runtime.model.transformers.streaming import StreamingAdapter


def info(name, provider="p", **kw):
    return ModelInfo(name, provider=provider, capabilities=[ModelCapability.CHAT], **kw)


class Adapter(ResponseAdapter):
    def __init__(self, tag, provider="p"):
        self.tag, self._provider = tag, provider

    @property
    def provider_name(self):
        return self._provider

    def adapt(self, raw_response, model, provider):
        return ModelResponse("x", content=self.tag)

    def adapt_stream(self, raw_stream, model, provider):
        return self._stream(raw_stream)

    async def _stream(self, raw_stream):
        async for c in raw_stream:
            yield ModelStreamChunk(c.request_id, c.chunk_index, self.tag + c.delta)


class Streamer(StreamingAdapter):
    provider_name = "p"

    def adapt_chunk(self, raw_chunk, model, provider):
        raise AssertionError("never used by the runtime")


class Transformer(RequestTransformer):
    provider_name = "p"
    priority = 1

    def transform(self, request, model, provider):
        raise AssertionError("never used by the runtime")


class Counter(TokenCounter):
    def __init__(self, n):
        self.n = n

    provider_name = "p"

    def count_tokens(self, text, model=None):
        return self.n

    def count_tokens_batch(self, texts, model=None):
        return [self.n for _ in texts]


class Calc(CostCalculator):
    provider_name = "p"

    def estimate_cost(self, model, input_tokens, output_tokens):
        return CostEstimate(1.0)

    def calculate_actual_cost(self, model, usage):
        return 0.5


def test_interfaces_are_abstract():
    assert not [n for n, v in vars(transformers).items() if not n.startswith("_") and not isinstance(v, types.ModuleType)]
    for cls in (RequestTransformer, ResponseAdapter, StreamingAdapter):
        with pytest.raises(TypeError):
            cls()

    class NoStream(ResponseAdapter):
        provider_name = "p"

        def adapt(self, raw_response, model, provider):
            return None

    with pytest.raises(TypeError):
        NoStream()


def test_models_and_selectors():
    rt = ModelRuntime()
    rt._metadata_registry.register(info("first", "q"))
    reg = ModelRuntimeRegistrar(rt)
    reg.register_model_metadata([info("a"), info("b")])
    reg.register_model_metadata([])
    assert [m.name for m in rt.list_models()] == ["first", "a", "b"]
    own, s1, s2 = rt._selector, DefaultModelSelector(), DefaultModelSelector()
    reg.register_model_selector("fast", s1)
    reg.register_model_selector("fast", s2)
    assert reg._selectors == {"fast": s2} and rt._selector is own and reg._runtime is rt


async def test_components_land_in_the_runtime_tables(scripted):
    rt = ModelRuntime()
    reg = ModelRuntimeRegistrar(rt)
    reg.register_model_metadata([info("m")])
    old, new, streamer, transformer = Adapter("old"), Adapter("new"), Streamer(), Transformer()
    reg.register_response_adapter(old)
    reg.register_response_adapter(new)
    reg.register_streaming_adapter(streamer)
    reg.register_request_transformer(transformer)
    assert rt._adapters == {"p": new, "p_streaming": streamer} and rt._transformers == {"p": transformer}
    assert (await rt.execute(ModelRequest("r"), provider=scripted)).content == "new"
    deltas = [c.delta async for c in rt.stream(ModelRequest("r"), provider=scripted)]
    assert deltas == ["newa", "newb", "new"]


async def test_streaming_adapter_alone_is_not_used(scripted):
    rt = ModelRuntime()
    reg = ModelRuntimeRegistrar(rt)
    reg.register_model_metadata([info("m")])
    reg.register_streaming_adapter(Streamer())
    reg.register_request_transformer(Transformer())
    assert [c.delta async for c in rt.stream(ModelRequest("r"), provider=scripted)] == ["a", "b", ""]
    assert (await rt.execute(ModelRequest("r"), provider=scripted)).content == "answer"


async def test_counters_and_calculators(scripted):
    rt = ModelRuntime()
    reg = ModelRuntimeRegistrar(rt)
    reg.register_model_metadata([info("m")])
    reg.register_token_counter(Counter(1))
    reg.register_token_counter(Counter(2))
    assert await rt._usage_tracker.count_output_tokens("text", "m", "p") == 2
    await rt.execute(ModelRequest("r"), provider=scripted)
    assert rt._cost_tracker.unpriced_calls == 1
    reg.register_cost_calculator(Calc())
    await rt.execute(ModelRequest("r"), provider=scripted)
    assert rt._cost_tracker.unpriced_calls == 1 and [r.cost for r in rt._cost_tracker.records] == [0.5]


def test_needs_a_runtime():
    with pytest.raises(TypeError, match="ModelRuntimeRegistrar needs a ModelRuntime .*got NoneType None"):
        ModelRuntimeRegistrar(None)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'runtime'"):
        ModelRuntimeRegistrar()
