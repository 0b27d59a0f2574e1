"""copy.copy, copy.deepcopy and pickle of a provider adapter, or of a user's subclass of one, give a
working provider with the same settings; the API key travels with it and is never shown."""
import base64
import copy
import pickle
import threading

import pytest
from package_copy import run_child

from quarlo.core.types import Message
from quarlo.providers import (AnthropicProvider, GeminiProvider, OllamaProvider, OpenAICompatibleProvider,
                              OpenRouterProvider)

KEY = "sk-secret-4711"
MESSAGES = [Message(role="user", content="hi")]

SETTINGS = {
    OpenAICompatibleProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_embedding_model"),
    OllamaProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_embedding_model"),
    OpenRouterProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_embedding_model"),
    AnthropicProvider: ("_api_key", "_model", "_base_url", "_timeout", "_max_retries", "_max_tokens", "_api_version"),
    GeminiProvider: ("_api_key", "_model", "_timeout", "_timeout_retries", "_max_retries", "_retry_waits"),
}


def build(cls, url):
    if issubclass(cls, GeminiProvider):
        return cls(KEY, model="gemini-x", timeout=12.5, timeout_retries=2, max_retries=4, retry_waits=[0.5, 1])
    if issubclass(cls, AnthropicProvider):
        return cls(KEY, model="claude-x", base_url=url + "//", timeout=12.5, max_retries=4, max_tokens=99,
                   api_version="2024-01-01")
    return cls(KEY, model="gpt-x", base_url=url + "/", timeout=12.5, max_retries=4, embedding_model="emb")


class Tuned(OpenAICompatibleProvider):
    """A user's subclass with an __init__ of its own, state in its __dict__ and a lock it cannot pickle."""

    def __init__(self, region, *, key):
        super().__init__(key, model="gpt-" + region, base_url="http://127.0.0.1:9/v1")
        self.region = region
        self.lock = threading.Lock()

    def __getstate__(self):
        state = dict(self.__dict__)
        del state["lock"]
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.lock = threading.Lock()


class Slotted(AnthropicProvider):
    __slots__ = ("tag",)


COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{f"pickle-{n}": (lambda obj, n=n: pickle.loads(pickle.dumps(obj, protocol=n))) for n in range(6)},
}


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
def test_a_copy_is_a_provider_with_the_same_settings(cls, how):
    original = build(cls, "http://127.0.0.1:9/v1")
    made = COPIES[how](original)
    assert type(made) is cls and made is not original
    for name in SETTINGS[cls]:
        assert getattr(made, name) == getattr(original, name), name
    assert KEY not in repr(made)


@pytest.mark.parametrize("how", COPIES)
def test_a_users_subclass_keeps_its_own_state(how):
    original = Tuned("eu", key=KEY)
    made = COPIES[how](original)
    assert type(made) is Tuned
    assert (made.region, made._model, made._api_key) == ("eu", "gpt-eu", KEY)
    assert made.lock is not original.lock
    slotted = Slotted(KEY)
    slotted.tag = "t"
    assert COPIES[how](slotted).tag == "t"


@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle-2", "pickle-0"])
async def test_the_copy_answers_calls(standin, how):
    standin.queue("/chat/completions", standin.json(200, standin.chat(content="from the copy")))
    made = COPIES[how](build(OpenAICompatibleProvider, standin.url))
    reply = await made.chat(MESSAGES)
    assert reply.text == "from the copy"
    assert standin.requests[0].headers["Authorization"] == "Bearer " + KEY


def test_a_deepcopy_of_a_configuration_holding_providers():
    shared = build(GeminiProvider, "")
    config = {"primary": shared, "fallbacks": [shared, build(AnthropicProvider, "http://127.0.0.1:9/v1")]}
    made = copy.deepcopy(config)
    assert made["primary"] is made["fallbacks"][0] and made["primary"] is not shared
    assert made["fallbacks"][1]._max_tokens == 99


def test_an_unpickled_provider_works_in_another_interpreter(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat(content="child")))
    blob = base64.b64encode(pickle.dumps(build(OllamaProvider, standin.url))).decode()
    out = run_child(
        "import asyncio, base64, pickle, sys\n"
        "from quarlo.core.types import Message\n"
        "p = pickle.loads(base64.b64decode(sys.argv[1]))\n"
        "print(type(p).__name__, asyncio.run(p.chat([Message(role='user', content='hi')])).text)\n", blob)
    assert out.split() == ["OllamaProvider", "child"]


def test_rebuild_refuses_what_is_not_the_adapter():
    from quarlo.providers import openai_compat
    with pytest.raises(TypeError, match="OpenAICompatibleProvider or a subclass of it"):
        openai_compat._rebuild(dict, {})
