import types
import pytest

from quarlo.runtime.model import metadata
from quarlo.runtime.model.contracts import ModelCapability, ModelInfo
from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

CHAT, VISION = ModelCapability.CHAT, ModelCapability.VISION


def info(name, provider="p", caps=(CHAT,), **kw):
    return ModelInfo(name, provider=provider, capabilities=list(caps), **kw)


@pytest.fixture
def reg():
    return ModelMetadataRegistry()


def test_package_exports_nothing():
    assert not [n for n, v in vars(metadata).items() if not n.startswith("_") and not isinstance(v, types.ModuleType)]


def test_get_by_provider_and_first_provider(reg):
    a, b = info("m", "A"), info("m", "B")
    reg.register(a)
    reg.register(b)
    assert reg.get("m") is a and reg.get("m", "B") is b and reg.get("m", "") is a
    assert reg.get("m", "C") is None and reg.get("x") is None and reg.get("x", "A") is None


def test_replace_keeps_place_and_provider_order(reg):
    first, second, other = info("a"), info("b"), info("z", "q")
    for r in (first, second, other):
        reg.register(r)
    again = info("a", description="new")
    reg.register(again)
    assert reg.list_models() == [again, second, other] and reg.list_models()[0] is again
    reg.unregister("p", "a")
    reg.unregister("p", "b")
    assert reg.list_providers() == ["q"]
    reg.register(info("c"))
    assert reg.list_providers() == ["q", "p"]
    reg.unregister("nope", "a")
    reg.unregister("q", "nope")
    assert [m.name for m in reg.list_models()] == ["z", "c"]


def test_empty_provider_name_is_a_key(reg):
    reg.register(ModelInfo("m", capabilities=[CHAT]))
    assert reg.list_providers() == [""] and reg.get("m", "").name == "m"


def test_list_models_filters(reg):
    live, old, seer = info("live"), info("old", deprecated=True), info("seer", caps=(VISION,))
    for r in (live, old, seer):
        reg.register(r)
    assert reg.list_models() == [live, seer]
    assert reg.list_models(include_deprecated=True) == [live, old, seer]
    assert reg.list_models("chat") == reg.list_models(CHAT) == [live]
    assert reg.list_models("CHAT") == [] and reg.list_models(provider="unknown") == []
    assert reg.list_models("vision", provider="p") == [seer]


def test_search(reg):
    a = info("gpt-small", display_name="Small", description="fast helper", deprecated=True)
    b = info("other", caps=(VISION,), description="Sees images")
    reg.register(a)
    reg.register(b)
    assert reg.search("") == [a, b]
    assert reg.search("GPT") == [a] and reg.search("IMAGES") == [b]
    assert reg.search("e", capability="vision") == [b]
    with pytest.raises(TypeError, match="query must be a str, got int"):
        reg.search(5)


def test_update_metrics_averages_in_place(reg):
    m = info("m", avg_first_token_ms=None)
    reg.register(m)
    held = reg.get("m")
    for sample, expected in ((100, 100), (200, 150), (50, 100)):
        reg.update_metrics("m", "p", sample)
        assert held.avg_latency_ms == expected
    assert held.avg_first_token_ms is None
    reg.update_metrics("m", "", 100, first_token_ms=10, success=False)
    assert (held.avg_latency_ms, held.avg_first_token_ms) == (100, 10)
    reg.update_metrics("ghost", "p", 1)
    reg.update_metrics("m", "ghost", 1)
    assert held.avg_latency_ms == 100


def test_models_snapshot_and_bad_records(reg):
    m = info("m")
    reg.register(m)
    assert reg._models == {"p": {"m": m}}
    with pytest.raises(TypeError, match="expects a ModelInfo, got dict"):
        reg.register({"name": "x"})
    with pytest.raises(TypeError, match="ModelInfo.provider must be a str, got int"):
        reg.register(ModelInfo("x", provider=3))


def test_names_with_lone_surrogates(reg):
    # Names may come from outside text; they are keys like any other.
    m = info("m\ud800", "p\udfff")
    reg.register(m)
    assert reg.get("m\ud800") is m and reg.get("m\ud800", "p\udfff") is m and reg.get("m") is None


def test_models_registered_and_unregistered_in_turn_beside_one_that_stays(reg):
    # The places unregistered models leave are packed again now and then: every answer stays right.
    base = info("base")
    reg.register(base)
    reg.register(info("v0"))
    for i in range(1, 3000):
        reg.register(info("v%d" % i))
        reg.unregister("p", "v%d" % (i - 1))
    assert [m.name for m in reg.list_models(provider="p")] == ["base", "v2999"]
    assert reg.get("base", "p") is base and reg.get("v2998", "p") is None and reg.get("v2999", "p").name == "v2999"
    reg.unregister("p", "base")
    reg.register(info("later"))
    assert [m.name for m in reg.list_models(provider="p")] == ["v2999", "later"]
