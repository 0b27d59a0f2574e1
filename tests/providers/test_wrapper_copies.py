"""copy.copy, copy.deepcopy and pickle of the providers that wrap other providers, and of a user's
subclass of one: a working provider with the same settings, or the copy refused where a part of it
(a live cache) cannot be copied."""
import pickle
import threading

import pytest
from copy_walk import HOWS, TaggedFallback

from quarlo.core.types import Message
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.providers.resilience import CachingProvider, FallbackProvider, RateLimitedProvider


def _adapter(url="http://127.0.0.1:9/v1"):
    return OpenAICompatibleProvider("sk-copy", model="m", base_url=url)


@pytest.mark.parametrize("how", HOWS)
def test_the_provider_wrappers_copy_with_their_settings(how):
    make = HOWS[how]
    fallback = make(FallbackProvider([_adapter(), _adapter()], exceptions=(ValueError, KeyError)))
    assert [p._model for p in fallback._providers] == ["m", "m"] and fallback._exceptions == (ValueError, KeyError)
    limited = make(RateLimitedProvider(_adapter(), min_interval=0.25))
    assert (limited._min_interval, limited._inner._api_key, limited._next_allowed) == (0.25, "sk-copy", 0.0)
    assert limited._lock is not None
    caching = CachingProvider(_adapter(), namespace="ns", ttl=30)
    if how == "copy":
        made = make(caching)
        assert (made._namespace, made._ttl, made._cache is caching._cache) == ("ns", 30, True)
    else:
        # The default cache holds live entries in C++ and refuses; the wrapper's copy refuses through it.
        with pytest.raises(TypeError, match=r"cannot pickle '.*MemoryCache' object"):
            make(caching)


async def test_a_copy_answers_calls(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat(content="from the copy")))
    made = pickle.loads(pickle.dumps(FallbackProvider([_adapter(standin.url)])))
    reply = await made.chat([Message(role="user", content="hi")])
    assert reply.text == "from the copy"


class Reduced(RateLimitedProvider):
    """A user's subclass that says how it is copied."""

    def __reduce__(self):
        return (Reduced, (self._inner,), None)

    def __init__(self, inner):
        super().__init__(inner, min_interval=9.0)


@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle-0", "pickle-2", "pickle-5"])
def test_a_users_subclass_copies_as_itself(how):
    made = HOWS[how](TaggedFallback("t", [_adapter()]))
    assert type(made) is TaggedFallback and made.tag == "t" and made._providers[0]._api_key == "sk-copy"
    assert isinstance(made.lock, type(threading.Lock()))
    # Its own __reduce__ is what copies it.
    reduced = HOWS[how](Reduced(_adapter()))
    assert type(reduced) is Reduced and reduced._min_interval == 9.0


def test_rebuild_takes_only_the_modules_classes():
    from quarlo.providers import openai_compat, resilience

    with pytest.raises(TypeError, match="OpenAICompatibleProvider or a subclass of it, got <class 'dict'>"):
        openai_compat._rebuild(dict, {})
    with pytest.raises(TypeError, match="FallbackProvider, RateLimitedProvider or CachingProvider, or a subclass of one"):
        resilience._rebuild(OpenAICompatibleProvider, {})
    with pytest.raises(TypeError, match="settings as a dict"):
        resilience._rebuild(FallbackProvider, [])
