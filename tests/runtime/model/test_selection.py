import inspect
import types

import pytest

from quarlo.runtime.model import selection
from quarlo.runtime.model.contracts import (ChatMessage, ContentPart, MessageRole, ModelCapability, ModelInfo,
                                            ModelPricing, ModelRequest, NoModelAvailableError)
from quarlo.runtime.model.selection.default import DefaultModelSelector
from quarlo.runtime.model.selection.selector import ModelSelector, SelectedModel
from quarlo.runtime.model.selection.strategies import ModelSelectionStrategy

CHAT = ModelCapability.CHAT


def info(name, **kw):
    kw.setdefault("capabilities", [CHAT])
    return ModelInfo(name, provider="p", **kw)


def msgs(*texts):
    return [ChatMessage(MessageRole.USER, t) for t in texts]


async def select(candidates, capability=CHAT, **req):
    return await DefaultModelSelector().select(capability, candidates, ModelRequest("r", **req))


def test_contract():
    assert not [n for n, v in vars(selection).items() if not n.startswith("_") and not isinstance(v, types.ModuleType)]
    s = SelectedModel(info("m"))
    assert (s.score, s.strategy) == (0.0, "default")
    assert [m.value for m in ModelSelectionStrategy] == ["default", "cost", "latency", "quality", "round_robin",
                                                         "random", "priority"]
    assert ModelSelectionStrategy.ROUND_ROBIN == "round_robin" and ModelSelectionStrategy.COST_OPTIMIZED == "cost"
    with pytest.raises(ValueError, match=r"'fastest' is not a valid ModelSelectionStrategy; expected one of 'default'"):
        ModelSelectionStrategy("fastest")

    class NoName(ModelSelector):
        async def select(self, capability, candidates, request, context=None):
            return None

    with pytest.raises(TypeError):
        NoName()
    with pytest.raises(TypeError):
        ModelSelector()
    d = DefaultModelSelector()
    assert isinstance(d, ModelSelector) and d.name == "default"
    assert inspect.iscoroutinefunction(DefaultModelSelector.select)
    assert list(inspect.signature(DefaultModelSelector.select).parameters) == ["self", "capability", "candidates",
                                                                             "request", "context"]


@pytest.mark.parametrize("candidates, count", [([], 0), ([info(str(i), deprecated=True) for i in range(3)], 3)])
async def test_nothing_available(candidates, count):
    with pytest.raises(NoModelAvailableError) as e:
        await select(candidates)
    assert e.value.details == {"capability": "chat", "candidates_count": count}
    assert e.value.message == "No model available for capability 'chat'" and e.value.code == "NO_MODEL_AVAILABLE"


async def test_filters():
    seer = info("seer", capabilities=[ModelCapability.VISION])
    plain = info("plain")
    got = await select([seer, plain], user_preference="seer")
    assert got.model is plain and got.score == 100.0
    small = info("small", context_window=2)
    assert (await select([small, plain], messages=msgs("12345678"))).model is small  # 8 chars: 2 tokens == window
    assert (await select([small, plain], messages=msgs("123456789012"))).model is plain
    capped = info("capped", max_output_tokens=100)
    assert (await select([capped, plain], max_tokens=100)).model is capped
    assert (await select([capped, plain], max_tokens=101)).model is plain


async def test_preference_by_display_name_then_name():
    a, b, c = info("a"), info("b", display_name="star"), info("star")
    got = await select([a, b, c], user_preference="star")
    assert got.model is b and got.score == 100.0 and got.strategy == "default"
    got = await select([a, b], user_preference="")
    assert got.model is a and got.score == 100.0
    got = await select([a, b], user_preference="nobody")
    assert got.model is a


@pytest.mark.parametrize("model, req, expected", [
    (info("m"), {}, 100.0),
    (info("m", pricing=ModelPricing("m")), {}, 130.0),
    (info("m", avg_latency_ms=0), {"latency_target_ms": 1}, 100.0),
    (info("m", avg_latency_ms=500), {}, 115.0),
    (info("m", avg_latency_ms=2500), {}, 100.0),
    (info("m", pricing=ModelPricing("m", prompt_rate=5.0, completion_rate=9.0)), {"cost_budget": 0}, 100.0),
    (info("m", pricing=ModelPricing("m", prompt_rate=0.5, completion_rate=1.5), avg_latency_ms=800),
     {"messages": msgs("x" * 4000, "y" * 2002), "cost_budget": 1.0, "latency_target_ms": 500}, 57.0),
    (info("m", pricing=ModelPricing("m", completion_rate=1.0)), {"cost_budget": 0.5, "max_tokens": 0}, 130.0),
    (info("m", pricing=ModelPricing("m", completion_rate=1.0)), {"cost_budget": 0.49, "max_tokens": 0}, 80.0),
])
def test_score(model, req, expected):
    assert DefaultModelSelector()._score(model, ModelRequest("r", **req)) == expected


def test_token_estimate_per_message():
    s = DefaultModelSelector()
    model = info("m", context_window=1)
    assert s._passes_constraints(model, CHAT, ModelRequest("r", messages=msgs("abc", "abcde")))  # 0 + 1
    assert s._passes_constraints(model, CHAT, ModelRequest("r", messages=[ChatMessage(MessageRole.USER)]))
    parts = [ContentPart("text", text="hi")]
    display = repr(parts)
    model = info("m", context_window=len(display) // 4 - 1)
    assert not s._passes_constraints(model, CHAT, ModelRequest("r", messages=[ChatMessage(MessageRole.USER, parts)]))


async def test_ties_go_to_the_earlier_candidate():
    a, b = info("a"), info("b")
    assert (await select([a, b])).model is a and (await select([b, a])).model is b


@pytest.mark.parametrize("messages, match", [
    ("hello", r"messages must be a list of ChatMessage or None, got str 'hello'"),
    ([{"role": "user"}], r"messages\[0\] must be a ChatMessage .*got dict"),
])
async def test_bad_messages(messages, match):
    with pytest.raises(TypeError, match=match):
        await select([info("m")], messages=messages)


async def test_subclass_overrides_are_honoured():
    class Picky(DefaultModelSelector):
        @property
        def name(self):
            return "picky"

        def _score(self, model, request):
            return 1.0 if model.name == "b" else 0.0

    got = await Picky().select(CHAT, [info("a"), info("b")], ModelRequest("r"))
    assert (got.model.name, got.score, got.strategy) == ("b", 1.0, "picky")


@pytest.mark.parametrize("model, req, what", [
    (dict(context_window="big"), {}, "ModelInfo.context_window"),
    (dict(max_output_tokens=None), dict(max_tokens=10), "ModelInfo.max_output_tokens"),
    (dict(pricing=ModelPricing("m", prompt_rate="1")), dict(cost_budget=1.0), "ModelPricing.prompt_rate"),
])
async def test_a_model_number_of_another_kind_is_refused_naming_it(model, req, what):
    with pytest.raises(TypeError, match=rf"^{what} must be a number, not \w+ \("):
        await select([info("m", **model)], messages=msgs("hello"), **req)
