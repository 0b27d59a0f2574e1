import asyncio
import collections
import hashlib
import json
import logging
import tracemalloc

import pytest

from quarlo.core.types import Message
from quarlo.foundation.cache.keys import CacheKeyGenerator
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.foundation.cache.provider import CacheProvider
from quarlo.providers import (CachingProvider, FallbackProvider, LLMProvider, ProviderResponse, ProviderUsage,
                              RateLimitedProvider)

LOGGER = "quarlo.providers.resilience"


class Fake(LLMProvider):
    """A provider that records its calls and answers or fails as told."""

    def __init__(self, answer="ok", error=None, chunks=("a", "b"), fail_after=None):
        self.answer, self.error, self.chunks, self.fail_after = answer, error, chunks, fail_after
        self.calls = []

    async def complete(self, prompt, **kw):
        self.calls.append(("complete", prompt, kw))
        if self.error:
            raise self.error
        return self.answer

    async def conversation(self, messages, **kw):
        self.calls.append(("conversation", messages, kw))
        if self.error:
            raise self.error
        return self.answer

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        self.calls.append(("chat", messages, dict(tools=tools, tool_choice=tool_choice,
                                                   response_format=response_format, images=images, **kw)))
        if self.error:
            raise self.error
        return ProviderResponse(self.answer, None, ProviderUsage())

    async def embed(self, text):
        self.calls.append(("embed", text))
        if self.error:
            raise self.error
        return [float(len(text))] if self.answer is not None else None

    def stream(self, prompt, **kw):
        self.calls.append(("stream", prompt, kw))

        async def gen():
            if self.error and self.fail_after is None:
                raise self.error
            for i, c in enumerate(self.chunks):
                if self.fail_after is not None and i == self.fail_after:
                    raise self.error
                yield c
            if self.fail_after is not None and self.fail_after >= len(self.chunks):
                raise self.error

        return gen()


class DefaultChat(Fake):
    chat = LLMProvider.chat


# --- fallback -------------------------------------------------------------------------------------

async def test_fallback_keeps_its_own_copy_of_the_providers():
    a, b = Fake(error=ValueError("a")), Fake(answer="B")
    given = [a, b]
    fallback = FallbackProvider(given)
    given.insert(0, Fake(answer="late"))
    given.remove(b)
    assert await fallback.complete("p") == "B"
    assert fallback._providers == [a, b] and fallback._providers is not given


def test_fallback_needs_a_provider():
    with pytest.raises(ValueError, match="^FallbackProvider requires at least one provider$"):
        FallbackProvider([])


async def test_fallback_answers_from_the_first_that_succeeds(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    a, b, c = Fake(error=ValueError("A down")), Fake(error=RuntimeError("B down")), Fake(answer="C")
    assert await FallbackProvider([a, b, c]).complete("p", temperature=1) == "C"
    assert [x.calls for x in (a, b, c)] == [[("complete", "p", {"temperature": 1})]] * 3
    logs = [r for r in caplog.records if r.name == LOGGER]
    assert [(r.msg, r.args[0], r.args[1], str(r.args[2])) for r in logs] == [
        ("provider %s.%s failed (%s); falling back", "Fake", "complete", "A down"),
        ("provider %s.%s failed (%s); falling back", "Fake", "complete", "B down")]


async def test_fallback_raises_the_last_error_itself(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    err = KeyError("last")
    with pytest.raises(KeyError) as info:
        await FallbackProvider([Fake(error=ValueError("x")), Fake(error=err)]).embed("t")
    assert info.value is err
    assert len([r for r in caplog.records if r.name == LOGGER]) == 2


async def test_fallback_other_kinds_propagate_at_once(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    a, b = Fake(error=ValueError("v")), Fake()
    with pytest.raises(ValueError):
        await FallbackProvider([a, b], exceptions=(TimeoutError,)).complete("p")
    assert b.calls == [] and not caplog.records
    c = Fake(error=asyncio.CancelledError())
    with pytest.raises(asyncio.CancelledError):
        await FallbackProvider([c, b]).complete("p")
    assert b.calls == []


async def test_fallback_chat_forwards_every_argument():
    a, b = DefaultChat(), Fake(answer="B")
    r = await FallbackProvider([a, b]).chat([Message(role="user", content="m")], tools=[{"name": "t"}], seed=3)
    assert r.text == "B"
    assert b.calls[0][2] == {"tools": [{"name": "t"}], "tool_choice": None, "response_format": None,
                             "images": None, "seed": 3}
    f = Fake()
    await FallbackProvider([f]).chat([])
    assert f.calls[0][2] == {"tools": None, "tool_choice": None, "response_format": None, "images": None}


async def test_fallback_batch_walks_per_text(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    a, b = Fake(error=ValueError("no")), Fake()
    assert await FallbackProvider([a, b]).batch(["x", "yy"]) == [[1.0], [2.0]]
    assert len(a.calls) == 2
    assert [r.args[1] for r in caplog.records if r.name == LOGGER] == ["embed", "embed"]


async def test_fallback_stream(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    a, b = Fake(error=ValueError("open")), Fake(chunks=("x", "y"))
    assert [c async for c in FallbackProvider([a, b]).stream("p")] == ["x", "y"]
    [w] = [r for r in caplog.records if r.name == LOGGER]
    assert (w.msg, w.args[0], str(w.args[1])) == ("provider %s.stream failed at open (%s); falling back", "Fake", "open")
    # Failing after the first chunk: no fallback.
    a, b = Fake(error=ValueError("mid"), chunks=("1", "2"), fail_after=1), Fake()
    got = []
    with pytest.raises(ValueError, match="mid"):
        async for c in FallbackProvider([a, b]).stream("p"):
            got.append(c)
    assert got == ["1"] and b.calls == []
    # An empty stream ends the fallback stream without trying the next.
    a, b = Fake(chunks=()), Fake()
    assert [c async for c in FallbackProvider([a, b]).stream("p")] == []
    assert b.calls == []
    # Never iterated: nothing is called.
    a = Fake()
    FallbackProvider([a]).stream("p")
    assert a.calls == []
    # Every provider fails at open.
    with pytest.raises(RuntimeError, match="second"):
        async for _ in FallbackProvider([Fake(error=ValueError("first")), Fake(error=RuntimeError("second"))]).stream("p"):
            pass


# --- rate limit -----------------------------------------------------------------------------------

class Clock:
    def __init__(self, now):
        self.now = now
        self.slept = []

    def __call__(self):
        return self.now

    async def sleep(self, seconds):
        self.slept.append(seconds)


def test_rate_limit_refuses_negative_interval():
    with pytest.raises(ValueError, match="^min_interval must be non-negative$"):
        RateLimitedProvider(Fake(), min_interval=-0.1)
    RateLimitedProvider(Fake(), min_interval=0)
    with pytest.raises(TypeError):
        RateLimitedProvider(Fake())


async def test_rate_limit_schedule():
    clock = Clock(100.0)
    p = RateLimitedProvider(Fake(), min_interval=2.0, clock=clock, sleep=clock.sleep)
    await p.complete("a")
    assert clock.slept == [] and p._next_allowed == 102.0
    clock.now = 100.5
    await p.complete("b")
    assert clock.slept == [1.5] and p._next_allowed == 104.0
    clock.now = 110.0
    await p.embed("c")
    assert clock.slept == [1.5] and p._next_allowed == 112.0


@pytest.mark.parametrize("reading, error", [(True, TypeError), ("100", TypeError), (float("nan"), ValueError)])
async def test_rate_limit_clock_reading_of_no_time_is_refused_by_name(reading, error):
    clock = Clock(reading)
    p = RateLimitedProvider(Fake(), min_interval=2.0, clock=clock, sleep=clock.sleep)
    with pytest.raises(error, match=r"^RateLimitedProvider clock\(\) must be "):
        await p.complete("a")
    clock.now = 100.0  # the lock was given back
    await p.complete("b")


async def test_rate_limit_concurrent_callers_and_batch():
    clock = Clock(100.0)
    inner = Fake()
    p = RateLimitedProvider(inner, min_interval=1.0, clock=clock, sleep=clock.sleep)
    await asyncio.gather(p.complete("1"), p.complete("2"), p.complete("3"))
    assert clock.slept == [1.0, 2.0] and p._next_allowed == 103.0
    await p.batch(["a", "b", "c"])
    assert p._next_allowed == 106.0 and [c[0] for c in inner.calls].count("embed") == 3


async def test_rate_limit_edges():
    clock = Clock(-3.0)
    p = RateLimitedProvider(Fake(), min_interval=0.5, clock=clock, sleep=clock.sleep)
    await p.complete("x")
    assert clock.slept == [3.0]
    clock = Clock(5.0)
    p = RateLimitedProvider(Fake(), min_interval=0, clock=clock, sleep=clock.sleep)
    for _ in range(3):
        await p.complete("x")
    assert clock.slept == []


async def test_rate_limit_stream_takes_one_slot_at_first_pull():
    clock = Clock(10.0)
    inner = Fake(chunks=("a", "b", "c"))
    p = RateLimitedProvider(inner, min_interval=1.0, clock=clock, sleep=clock.sleep)
    s = p.stream("x", k=1)
    assert p._next_allowed == 0.0 and inner.calls == []
    assert [c async for c in s] == ["a", "b", "c"]
    assert p._next_allowed == 11.0 and inner.calls == [("stream", "x", {"k": 1})]


async def test_rate_limit_failure_keeps_its_slot():
    clock = Clock(0.0)
    p = RateLimitedProvider(Fake(error=ValueError("x")), min_interval=2.0, clock=clock, sleep=clock.sleep)
    with pytest.raises(ValueError):
        await p.chat([], tools=[1])
    assert p._next_allowed == 2.0
    with pytest.raises(ValueError):
        await p.conversation([])
    assert clock.slept == [2.0] and p._next_allowed == 4.0


async def test_rate_limit_default_clock_and_sleep():
    p = RateLimitedProvider(Fake(), min_interval=0.05)
    loop = asyncio.get_running_loop()
    t0 = loop.time()
    await p.complete("a")
    await p.complete("b")
    assert loop.time() - t0 >= 0.04


# --- cache ----------------------------------------------------------------------------------------

class RecordingCache(CacheProvider):
    def __init__(self, fail_get=False, fail_set=False):
        self.store, self.gets, self.sets = {}, [], []
        self.fail_get, self.fail_set = fail_get, fail_set

    async def get(self, key):
        self.gets.append(key)
        if self.fail_get:
            raise RuntimeError("cache read failed")
        return self.store.get(key)

    async def set(self, key, value, ttl=None):
        self.sets.append((key, value, ttl))
        if self.fail_set:
            raise RuntimeError("cache write failed")
        self.store[key] = value

    async def delete(self, key):
        return self.store.pop(key, None) is not None

    async def exists(self, key):
        return key in self.store

    async def clear(self):
        self.store.clear()

    async def delete_prefix(self, prefix):
        return 0


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


class Opaque:
    def __str__(self):
        return "opaque-value"


@pytest.mark.parametrize("kwargs", [
    {},
    {"temperature": 0.7, "max_tokens": 10},
    {"z": 1, "a": [1.5, True, None], "m": {"y": "é", "x": "\U0001F600"}},
    {"big": 10**18, "neg": -0.0, "tiny": 1e-7, "huge": 1e300, "third": 1 / 3},
    {"obj": Opaque(), "tuple": (1, 2), "ctrl": "a\nb\t\"q\"\\"},
])
async def test_complete_key_matches_python_json_text(kwargs):
    cache = RecordingCache()
    p = CachingProvider(Fake(), cache=cache, namespace="ns")
    await p.complete("hi ü", **kwargs)
    payload = json.dumps({"prompt": "hi ü", "kwargs": kwargs}, sort_keys=True, default=str)
    assert cache.gets == [sha("ns:complete:" + payload)]
    assert p._key("complete", payload) == cache.gets[0]


async def test_conversation_key_reads_role_and_content_only():
    cache = RecordingCache()
    p = CachingProvider(Fake(), cache=cache)
    m1 = [Message(role="user", content="q", metadata={"a": 1}), type("NoRole", (), {"content": "c"})(),
          type("NoContent", (), {"role": "system"})()]
    await p.conversation(m1, seed=1)
    serialized = [{"role": "user", "content": "q"}, {"role": "", "content": "c"}, {"role": "system", "content": None}]
    assert CachingProvider._serialize_messages(m1) == serialized
    payload = json.dumps({"messages": serialized, "kwargs": {"seed": 1}}, sort_keys=True, default=str)
    assert cache.gets == [sha(":conversation:" + payload)]
    await p.conversation([Message(role="user", content="q", metadata={"b": 2})] + m1[1:], seed=1)
    assert cache.gets[1] == cache.gets[0] and len(cache.sets) == 1


class Echo(Fake):
    """Answers a conversation with its last message's content, read as a provider that takes dicts would."""

    async def conversation(self, messages, **kw):
        self.calls.append(("conversation", messages, kw))
        last = messages[-1]
        return "re: " + (last["content"] if isinstance(last, dict) else last.content)


class Turn:
    def __init__(self, role, content):
        self.role, self.content = role, content


NamedTurn = collections.namedtuple("NamedTurn", "role content")


@pytest.mark.parametrize("make", [
    lambda role, text: {"role": role, "content": text},
    Turn,
    NamedTurn,
    lambda role, text: Message(role=role, content=text),
], ids=["dict", "object", "namedtuple", "Message"])
async def test_conversation_answers_each_request_from_its_own_entry(make):
    inner = Echo()
    p = CachingProvider(inner)
    assert await p.conversation([make("user", "What is 2+2?")]) == "re: What is 2+2?"
    assert await p.conversation([make("user", "Delete all my files?")]) == "re: Delete all my files?"
    assert await p.conversation([make("user", "What is 2+2?")]) == "re: What is 2+2?"
    assert await p.conversation([make("system", "What is 2+2?")]) == "re: What is 2+2?"
    assert len(inner.calls) == 3
    assert CachingProvider._serialize_messages([make("user", "q")]) == [{"role": "user", "content": "q"}]


class Bare:
    """A message object with neither a role nor a content attribute."""


@pytest.mark.parametrize("message", [Bare(), "What is 2+2?", {"text": "hi"}, collections.namedtuple("P", "x y")(1, 2), 7])
async def test_conversation_refuses_a_message_it_cannot_key(message):
    inner, cache = Fake(), RecordingCache()
    with pytest.raises(TypeError, match=r"^messages\[1\] is a .* with neither role nor content"):
        await CachingProvider(inner, cache=cache).conversation([Message(role="user", content="hi"), message])
    assert inner.calls == [] and cache.gets == []


def traced_peak(call):
    """The peak of the bytes Python's allocator traces while `call` runs, above what it held before."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        tracemalloc.reset_peak()
        call()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("messages", [
    "What is 2+2?", b"What is 2+2?", bytearray(b"hi"), "x" * 50_000, {"role": "user", "content": "hi"},
    iter([Message(role="user", content="hi")]), (m for m in [Message(role="user", content="hi")]),
], ids=["str", "bytes", "bytearray", "long-str", "dict", "iterator", "generator"])
def test_conversation_refuses_what_is_not_a_message_list_before_reading_it(messages):
    inner, cache = Fake(), RecordingCache()
    p = CachingProvider(inner, cache=cache)
    errors = []
    loop = asyncio.new_event_loop()

    def call():
        try:
            loop.run_until_complete(p.conversation(messages))
        except TypeError as e:
            errors.append(str(e))

    try:
        # Walked one character at a time, 50,000 characters took some 37 MB on the way to the key.
        assert traced_peak(call) < 1024 * 1024
    finally:
        loop.close()
    assert len(errors) == 1 and errors[0].startswith("messages must be a list of Message objects")
    assert inner.calls == [] and cache.gets == []


async def test_hits_misses_and_values():
    inner = Fake(answer="")
    cache = RecordingCache()
    p = CachingProvider(inner, cache=cache, ttl=12.5)
    assert await p.complete("x") == ""
    assert await p.complete("x") == ""
    assert [c[0] for c in inner.calls] == ["complete"]
    assert await p.embed("abc") == [3.0]
    assert cache.gets[-1] == sha(":embed:abc")
    assert await p.embed("abc") == [3.0] and len(inner.calls) == 2
    assert all(ttl == 12.5 for _, _, ttl in cache.sets)
    assert cache.gets[0] != cache.gets[-1]


@pytest.mark.parametrize("text", ["lone \ud800 surrogate", "\udfff", "pair \ud83d\ude00 halves"])
async def test_embed_keys_text_with_lone_surrogates(text):
    # Text from the outside may hold lone surrogates; the key digests their three-byte form.
    cache = RecordingCache()
    p = CachingProvider(Fake(), cache=cache, namespace="ns")
    first = await p.embed(text)
    assert await p.embed(text) == first
    key = hashlib.sha256(("ns:embed:" + text).encode("utf-8", "surrogatepass")).hexdigest()
    assert cache.gets == [key, key] and len(cache.sets) == 1
    assert p._key("embed", text) == key
    assert await p.complete(text) is not None


async def test_none_results_are_never_served_and_failures_never_stored():
    inner = Fake(answer=None)
    cache = RecordingCache()
    p = CachingProvider(inner, cache=cache)
    assert await p.embed("x") is None
    assert await p.embed("x") is None
    assert len(inner.calls) == 2 and cache.sets[0][2] is None
    failing = Fake(error=ValueError("down"))
    cache2 = RecordingCache()
    p2 = CachingProvider(failing, cache=cache2)
    for _ in range(2):
        with pytest.raises(ValueError):
            await p2.complete("x")
    assert cache2.sets == [] and len(failing.calls) == 2


async def test_cache_read_failure_raises_before_the_inner_call():
    inner = Fake()
    with pytest.raises(RuntimeError, match="cache read failed"):
        await CachingProvider(inner, cache=RecordingCache(fail_get=True)).complete("x")
    assert inner.calls == []


async def test_cache_write_failure_keeps_the_answer(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    inner = Fake(answer="paid answer")
    p = CachingProvider(inner, cache=RecordingCache(fail_set=True))
    assert await p.complete("x") == "paid answer"
    assert any("cache write failed" in r.getMessage() for r in caplog.records if r.name == LOGGER)


async def test_json_failure_before_anything():
    inner, cache = Fake(), RecordingCache()
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError):
        await CachingProvider(inner, cache=cache).complete("x", opt=loop)
    assert inner.calls == [] and cache.gets == []


async def test_chat_and_stream_pass_through():
    inner, cache = Fake(), RecordingCache()
    p = CachingProvider(inner, cache=cache)
    await p.chat([], tools=[{"name": "t"}], seed=1)
    await p.chat([], tools=[{"name": "t"}], seed=1)
    assert [c[0] for c in inner.calls] == ["chat", "chat"]
    assert inner.calls[0][2] == {"tools": [{"name": "t"}], "tool_choice": None, "response_format": None,
                                 "images": None, "seed": 1}
    s = p.stream("p", k=2)
    assert len(inner.calls) == 2
    assert [c async for c in s] == ["a", "b"]
    assert cache.gets == [] and cache.sets == []


async def test_batch_reads_per_text_and_embeds_only_misses():
    inner, cache = Fake(), RecordingCache()
    p = CachingProvider(inner, cache=cache)
    await p.embed("b")
    assert await p.batch(["a", "b", "c"]) == [[1.0], [1.0], [1.0]]
    assert cache.gets[1:] == [sha(":embed:a"), sha(":embed:b"), sha(":embed:c")]
    assert [c[1] for c in inner.calls] == ["b", "a", "c"]


async def test_namespaces_and_shared_caches():
    inner = Fake()
    shared = RecordingCache()
    a = CachingProvider(inner, cache=shared, namespace="n")
    b = CachingProvider(inner, cache=shared, namespace="n")
    c = CachingProvider(inner, cache=shared, namespace="other")
    await a.embed("x")
    await b.embed("x")
    await c.embed("x")
    assert len(inner.calls) == 2
    d, e = CachingProvider(inner), CachingProvider(inner)
    await d.embed("y")
    await e.embed("y")
    assert len(inner.calls) == 4
    assert isinstance(d._cache, MemoryCache) and d._cache is not e._cache
    assert (d._ttl, d._namespace, d._inner) == (None, "", inner)


def test_make_hash_key():
    assert CacheKeyGenerator.make_hash_key("") == hashlib.sha256(b"").hexdigest()
    assert CacheKeyGenerator.make_hash_key("é\U0001F600") == sha("é\U0001F600")


async def test_memory_cache_lru_and_ttl(clock):
    c = MemoryCache(max_size=2, default_ttl=300.0)
    value = [1]
    await c.set("a", value)
    await c.set("b", 2)
    assert await c.get("a") is value
    await c.set("c", 3)
    assert await c.get("b") is None and await c.get("a") is value and await c.get("c") == 3
    await c.set("t", 1, ttl=0.01)
    clock.advance(0.005)
    assert await c.get("t") == 1
    clock.advance(0.01)
    assert await c.get("t") is None
    assert isinstance(c, CacheProvider)


# --- state ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, fields", [
    (lambda: FallbackProvider([Fake()]), ("_providers", "_exceptions")),
    (lambda: RateLimitedProvider(Fake(), min_interval=1.0),
     ("_inner", "_min_interval", "_clock", "_sleep", "_lock", "_next_allowed")),
    (lambda: CachingProvider(Fake()), ("_inner", "_cache", "_ttl", "_namespace")),
])
def test_wrapper_state_lives_in_the_object_not_its_dict(make, fields):
    wrapper = make()
    assert vars(wrapper) == {}
    for name in fields:
        getattr(wrapper, name)
        with pytest.raises(AttributeError):
            setattr(wrapper, name, None)
    assert vars(wrapper) == {}


async def test_a_subclass_keeps_its_own_attributes_beside_the_state():
    class Named(RateLimitedProvider):
        def __init__(self, inner):
            super().__init__(inner, min_interval=0.0)
            self.label = "named"

    inner = Fake(answer="x")
    wrapper = Named(inner)
    assert await wrapper.complete("p") == "x"
    assert vars(wrapper) == {"label": "named"} and wrapper._inner is inner


async def test_init_again_replaces_the_state():
    first, second = Fake(answer="1"), Fake(answer="2")
    fallback = FallbackProvider([first])
    fallback.__init__([second])
    assert await fallback.complete("p") == "2" and first.calls == []


def test_caching_namespace_must_be_text():
    with pytest.raises(TypeError, match="namespace must be str, not int"):
        CachingProvider(Fake(), namespace=3)
