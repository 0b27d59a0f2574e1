"""Cache scopes, policies and key layouts."""
import enum
import hashlib
import json

import pytest

import quarlo.foundation.cache as cache
from quarlo.foundation.cache import CacheKeyGenerator, CachePolicy, CacheScope
from quarlo.foundation.cache.keys import _dumps_sorted


def test_package_surface():
    assert cache.__all__ == ["CacheKeyGenerator", "CachePolicy", "CacheProvider", "CacheScope", "CacheEntry", "MemoryCache"]


def test_scope_and_policy():
    assert [m.value for m in CacheScope] == ["global", "tenant", "session", "request"]
    assert CacheScope.TENANT == "tenant" and str(CacheScope.TENANT) == "tenant"
    p = CachePolicy()
    assert (p.ttl, p.namespace, p.scope, p.max_size, p.eviction, p.version, p.compression, p.serialization) == (
        300.0, "", CacheScope.GLOBAL, 1000, "lru", 1, False, "json")
    p.ttl = 5.0
    assert p.ttl == 5.0


@pytest.mark.parametrize(
    "policy, parts, key",
    [
        (CachePolicy(), ["a", "b"], "g::a:b"),
        (CachePolicy(), [], "g::"),
        (CachePolicy(scope=CacheScope.TENANT, namespace="docs", version=3), ["x"], "t:docs:x:v3"),
        (CachePolicy(scope=CacheScope.TENANT, namespace="docs", version=1), ["x"], "t:docs:x"),
        (CachePolicy(version=0), ["x"], "g::x"),
        (CachePolicy(version=-4), ["x"], "g::x"),
        (CachePolicy(version=2), ["x"], "g::x:v2"),
        (CachePolicy(scope=CacheScope.SESSION), ["a:b"], "s::a:b"),
        (CachePolicy(scope=CacheScope.REQUEST), ("a", "b"), "r::a:b"),
        (CachePolicy(scope="session"), ["q"], "s::q"),
    ],
)
def test_make_key(policy, parts, key):
    assert CacheKeyGenerator.make_key(policy, parts) == key


def test_make_key_refusals():
    with pytest.raises(KeyError):
        CacheKeyGenerator.make_key(CachePolicy(scope="planet"), ["a"])
    with pytest.raises(TypeError, match="sequence item 1: expected str instance, int found"):
        CacheKeyGenerator.make_key(CachePolicy(), ["a", 1])


@pytest.mark.parametrize("parts", ["ab", b"ab", bytearray(b"ab"), "x" * 1_000_000, ""], ids=["str", "bytes", "bytearray", "long-str", "empty-str"])
def test_make_key_refuses_text_where_the_parts_go(parts):
    # Walked as a list, a text would be keyed one part per character ("g::a:b").
    with pytest.raises(TypeError, match=f"^make_key parts must be a list of str, not a {type(parts).__name__}"):
        CacheKeyGenerator.make_key(CachePolicy(), parts)


@pytest.mark.parametrize("content", ["", "abc", "héllo ☃ 😀", "A b", "a  b"])
def test_make_hash_key(content):
    assert CacheKeyGenerator.make_hash_key(content) == hashlib.sha256(content.encode("utf-8")).hexdigest()


def test_make_hash_key_refuses_unencodable_text():
    with pytest.raises(UnicodeEncodeError) as info:
        CacheKeyGenerator.make_hash_key("ab\ud800")
    assert info.value.start == 2 and "make_hash_key content holds a lone surrogate" in str(info.value)
    with pytest.raises(UnicodeEncodeError, match="namespace holds a lone surrogate"):
        CacheKeyGenerator.retrieval_namespace_prefix("\udfff")


def test_retrieval_namespace_prefix():
    assert CacheKeyGenerator.RETRIEVAL_NAMESPACE_ROOT == "kr:query:"
    prefixes = [CacheKeyGenerator.retrieval_namespace_prefix(t) for t in ["", "__default__", "tenant-a", "tenant-ab"]]
    for t, p in zip(["", "__default__", "tenant-a", "tenant-ab"], prefixes):
        assert len(p) == 74 and p.startswith("kr:query:") and p.endswith(":")
        assert p == "kr:query:" + hashlib.sha256(t.encode()).hexdigest() + ":"
        assert t == "" or t not in p
    for a in prefixes:
        for b in prefixes:
            assert a == b or not b.startswith(a)


class Color(enum.IntEnum):
    RED = 1


class Text(str):
    pass


SORTED_JSON_CASES = [
    None, True, False, 0, -7, 10**30, -(10**25), 0.1, 1e16, 1e15, 1.5e-5, -0.0, 5e-324, 1.7976931348623157e308,
    float("inf"), float("-inf"), float("nan"), "", "plain", 'quote " back \\ slash', "é☃😀\x7f\x00\n\t\r\b\f\x1f",
    "\ud800 lone", [], {}, (1, 2), [1, [2, [3, {}]]],
    {"b": 1, "a": 2, "B": 3, "é": 4, "ｚ": 5, "😀": 6, "": 7},
    {"messages": [{"role": "user", "content": "hi"}], "options": {"temperature": 0.7, "max_tokens": 100}},
    {1: "int key", 2: "x"}, {True: 1}, {None: 0, }, {1.5: "f"},
    Color.RED, Text("sub"), {"k": Text("v")}, [Color.RED],
]


@pytest.mark.parametrize("value", SORTED_JSON_CASES, ids=range(len(SORTED_JSON_CASES)))
def test_sorted_json_matches_cpython(value):
    assert _dumps_sorted(value) == json.dumps(value, sort_keys=True)


@pytest.mark.parametrize("value", [{1: "a", "b": 2}, object(), {"k": {1, 2}}])
def test_sorted_json_errors_match_cpython(value):
    with pytest.raises(TypeError):
        json.dumps(value, sort_keys=True)
    with pytest.raises(TypeError):
        _dumps_sorted(value)


def test_sorted_json_circular():
    a = []
    a.append(a)
    with pytest.raises(ValueError, match="Circular"):
        _dumps_sorted(a)
