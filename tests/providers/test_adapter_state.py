"""The vendor adapters keep their settings and their HTTP client in the object: nothing a call reads
lives in the instance dict, the settings read back as the constructor stored them and cannot be
rebound, subclasses keep working, and a cycle through a setting is collected."""
import gc
import weakref

import pytest

from quarlo.providers import AnthropicProvider, GeminiProvider, OllamaProvider, OpenAICompatibleProvider

SETTINGS = {
    AnthropicProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_max_tokens", "_api_version"),
    GeminiProvider: ("_api_key", "_model", "_timeout", "_timeout_retries", "_max_retries", "_retry_waits"),
    OpenAICompatibleProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_embedding_model"),
    OllamaProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_embedding_model"),
}


def make(cls, standin, key="sk"):
    if cls is GeminiProvider:
        return type("LocalGemini", (GeminiProvider,), {"BASE_URL": standin.url})(key, model="m")
    return cls(key, model="m", base_url=standin.url)


def queue_answer(cls, standin):
    if issubclass(cls, OpenAICompatibleProvider):
        standin.queue("/chat/completions", standin.json(200, standin.chat("hi")))
    elif cls is AnthropicProvider:
        standin.queue("/messages", standin.json(200, {"content": [{"type": "text", "text": "hi"}]}))
    else:
        standin.queue("/models/m:generateContent", standin.json(200, {"candidates": [{"content": {"parts": [{"text": "hi"}]}}]}))


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
async def test_settings_live_in_the_object_and_read_only(standin, cls):
    p = make(cls, standin)
    queue_answer(cls, standin)
    queue_answer(cls, standin)
    assert await p.complete("x") == "hi" and await p.complete("y") == "hi"
    assert vars(p) == {}  # nothing stored by the constructor or by a call (the HTTP client included)
    for name in SETTINGS[cls]:
        with pytest.raises(AttributeError):
            setattr(p, name, None)
    assert p._model == "m" and p._api_key == "sk"


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
async def test_subclasses_keep_working(standin, cls):
    base = make(cls, standin)

    class Labelled(type(base)):
        def __init__(self, label, **kw):
            super().__init__("sk", model="m", **kw)
            self.label = label

    kw = {} if cls is GeminiProvider else {"base_url": standin.url}
    p = Labelled("a", **kw)
    queue_answer(cls, standin)
    assert await p.complete("x") == "hi"
    assert vars(p) == {"label": "a"} and p._model == "m"

    class Skipping(cls):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="not initialised"):
        Skipping()._model
    with pytest.raises(TypeError, match="not initialised"):
        await Skipping().complete("x")


class Key(str):
    """A str that can refer back to the provider holding it."""


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
def test_a_cycle_through_a_setting_is_collected(standin, cls):
    key = Key("sk")
    p = make(cls, standin, key)
    key.holder = p
    assert p._api_key is key
    freed = []
    weakref.finalize(key, freed.append, True)
    del p, key
    gc.collect()
    assert freed == [True]
