"""The fetch cache."""
import gc
import inspect
import weakref

import pytest

from quarlo.infrastructure.web import WebCache


async def test_hit_is_the_stored_map_and_keys_are_exact():
    cache = WebCache()
    assert (cache._ttl, cache._max_size) == (300, 1000)
    assert inspect.iscoroutinefunction(WebCache.get)
    page = {"url": "u", "text": "t"}
    await cache.set("http://a.test/x", page)
    assert await cache.get("http://a.test/x") is page
    for other in ("http://A.test/x", "http://a.test/x/", "http://a.test/x#f"):
        assert await cache.get(other) is None
    page["text"] = "changed"
    assert (await cache.get("http://a.test/x"))["text"] == "changed"


async def test_expiry_boundary_and_removal(clock):
    cache = WebCache(ttl_seconds=0)
    await cache.set("u", {"a": 1})
    assert "u" in cache._store
    assert await cache.get("u") is None
    assert "u" not in cache._store
    short = WebCache(ttl_seconds=1)
    await short.set("u", {"a": 1})
    clock.advance(0.999)
    assert await short.get("u") == {"a": 1}
    clock.advance(0.002)
    assert await short.get("u") is None


@pytest.mark.parametrize("steps, remaining", [
    (["A", "B", "C"], ["B", "C"]),
    (["A", "B", "getA", "C"], ["B", "C"]),
    (["A", "B", "B"], ["B"]),
    (["A", "B", "A"], ["B", "A"]),
])
async def test_eviction_by_storage_time(steps, remaining):
    cache = WebCache(max_size=2)
    for step in steps:
        if step.startswith("get"):
            await cache.get(step[3:])
        else:
            await cache.set(step, {"k": step})
    assert list(cache._store) == remaining


async def test_invalidate_and_zero_size():
    cache = WebCache()
    await cache.invalidate("never stored")
    await cache.set("u", {"a": 1})
    await cache.invalidate("u")
    assert await cache.get("u") is None
    empty = WebCache(max_size=0)
    with pytest.raises(ValueError, match="max_size"):
        await empty.set("u", {"a": 1})
    assert await empty.get("u") is None


@pytest.mark.parametrize("kwargs, error, words", [
    ({"ttl_seconds": None}, TypeError, "ttl_seconds must be a number, not NoneType"),
    ({"ttl_seconds": "30"}, TypeError, "ttl_seconds must be a number, not str"),
    ({"ttl_seconds": True}, TypeError, r"ttl_seconds must be a number, not bool \(True\)"),
    ({"max_size": b"x"}, TypeError, "max_size must be an int, not bytes"),
    ({"max_size": 10.0}, TypeError, "max_size must be an int, not float"),
    ({"max_size": []}, TypeError, "max_size must be an int, not list"),
])
def test_constructor_refuses_values_it_cannot_use_naming_the_parameter(kwargs, error, words):
    with pytest.raises(error, match=words):
        WebCache(**kwargs)


async def test_a_float_time_to_live_and_a_size_past_any_count(clock):
    cache = WebCache(ttl_seconds=1.5, max_size=2 ** 64)
    assert (cache._ttl, cache._max_size) == (1.5, 2 ** 64)
    await cache.set("u", {"a": 1})
    clock.advance(1.0)
    assert await cache.get("u") == {"a": 1}
    clock.advance(0.5)
    assert await cache.get("u") is None


async def test_cycle_through_the_cache_is_collected():
    cache = WebCache()
    page = {"cache": cache}
    await cache.set("u", page)
    ref = weakref.ref(cache)
    del cache, page
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("url", ["https://example.com/a/rather/long/path?q=1", "http://a.test/caf\u00e9",
                                 "http://a.test/\ud800", "http://a.test/\x00nul"])
async def test_any_url_text_is_a_key_and_other_values_are_refused(url):
    cache = WebCache()
    page = {"url": url}
    await cache.set(url, page)
    assert await cache.get(url) is page
    assert await cache.get(url[:-1]) is None
    await cache.invalidate(url)
    assert await cache.get(url) is None
    for method, args in ((cache.get, ()), (cache.invalidate, ()), (cache.set, ({"a": 1},))):
        with pytest.raises(TypeError, match="url must be str, not bytes"):
            await method(url.encode("utf-8", "surrogatepass"), *args)


class OwnHash(str):
    def __hash__(self):
        return 7


async def test_keys_follow_the_text_through_growth_eviction_and_str_subclasses():
    # Many keys make the index grow; eviction and removal must still find each key by its text,
    # whatever str type (or __hash__ of its own) the caller's key has.
    cache = WebCache(max_size=64)
    urls = [f"http://a.test/{i}/caf\u00e9" for i in range(200)]
    for url in urls:
        await cache.set(url, {"u": url})
    assert list(cache._store) == urls[-64:]
    for url in urls[-64:-32]:
        await cache.invalidate(OwnHash(url))
    assert list(cache._store) == urls[-32:]
    for url in urls[-32:]:
        assert await cache.get(OwnHash(url)) == {"u": url}
    assert await cache.get(urls[-65]) is None
    await cache.set(OwnHash("http://b.test/"), {"b": 1})
    assert await cache.get("http://b.test/") == {"b": 1}
    del cache
    gc.collect()


async def test_a_url_made_at_run_time_finds_what_an_equal_text_stored():
    # A str built at run time has no hash yet when it is looked up; an ASCII one is read in place.
    cache = WebCache()
    parts = ["https://example.com/", "page"]
    await cache.set("".join(parts), {"p": 1})
    assert await cache.get("".join(parts)) == {"p": 1}
    assert await cache.get(OwnHash("".join(parts))) == {"p": 1}
    assert await cache.get("".join(parts) + "/") is None
    await cache.invalidate("".join(parts))
    assert await cache.get("".join(parts)) is None
