"""The memory adapter contract and the in-memory adapter."""
import datetime as dt
import inspect

import pytest

from quarlo.memory import InMemoryAdapter, MemoryAdapter
from quarlo.memory.contracts import MemoryItem, MemoryScope
from quarlo.memory.types import MemoryType


def item(id, content="Some Text", tenant_id="other", user_id="other"):
    now = dt.datetime.now()
    return MemoryItem(id=id, content=content, memory_type=MemoryType.FACT, category="", tags=[], tenant_id=tenant_id,
                      user_id=user_id, session_id=None, source_id="", source_type="", source_reliability=0.5,
                      importance_score=0.0, confidence_score=0.0, quality_score=0.0, version=1,
                      previous_version=None, related_to=[], derived_from=[], contradicts=[], supports=[],
                      embedding=None, metadata={}, created_at=now, updated_at=now)


def test_contract():
    assert inspect.isabstract(MemoryAdapter)
    assert {n for n in MemoryAdapter.__abstractmethods__} == {
        "name", "capabilities", "put", "get", "get_batch", "remove", "text_search", "count", "health_check", "close"}
    a = InMemoryAdapter()
    assert isinstance(a, MemoryAdapter) and a.name == "memory"
    caps = a.capabilities()
    assert caps is not a.capabilities()
    assert (caps.supports_text_search, caps.supports_batch, caps.supports_pagination, caps.supports_store) == (True,) * 4
    assert (caps.supports_vector_search, caps.supports_ttl, caps.supports_isolation) == (False,) * 3
    assert inspect.iscoroutinefunction(InMemoryAdapter.text_search)


async def test_scopes_are_tenant_and_user_only():
    a = InMemoryAdapter()
    s1 = MemoryScope(tenant_id="t", user_id="u", session_id="s1", permissions=["x"])
    s2 = MemoryScope(tenant_id="t", user_id="u", session_id="s2", max_memories=3)
    none_user, empty_user = MemoryScope(tenant_id="t"), MemoryScope(tenant_id="t", user_id="")
    x = item("x")
    await a.put(x, s1)
    assert await a.get("x", s2) is x and await a.count(s2) == 1
    assert await a.get("x", none_user) is None and await a.get("x", empty_user) is None
    await a.put(item("x"), MemoryScope(tenant_id="t2", user_id="u"))
    assert await a.remove("x", s2) is True and await a.remove("x", s1) is False
    assert await a.count(MemoryScope(tenant_id="t2", user_id="u")) == 1
    assert a._scope_key(s1) == ("t", "u")


async def test_order_replacement_batch_and_changes():
    a, s = InMemoryAdapter(), MemoryScope(tenant_id="t")
    for i in "abc":
        await a.put(item(i, f"note {i}"), s)
    b2 = item("b", "note B2")
    await a.put(b2, s)
    page = await a.text_search("NOTE", s)
    assert [i.id for i in page.items] == ["a", "b", "c"] and page.items[1] is b2
    await a.remove("a", s)
    await a.put(item("a", "note a"), s)
    assert [i.id for i in (await a.text_search("", s)).items] == ["b", "c", "a"]
    assert [i.id for i in await a.get_batch(["a", "zz", "a"], s)] == ["a", "a"] and await a.get_batch([], s) == []
    b2.content = "changed \u00c9T\u00c9"
    assert [i.id for i in (await a.text_search("\u00e9t\u00e9", s)).items] == ["b"]
    b2.id = "renamed"
    assert await a.get("b", s) is b2 and await a.get("renamed", s) is None


@pytest.mark.parametrize("limit, n_items, has_more", [(0, 0, True), (3, 3, False), (2, 2, True), (10, 3, False)])
async def test_text_search_pages(limit, n_items, has_more):
    a, s = InMemoryAdapter(), MemoryScope(tenant_id="t")
    for i in range(3):
        await a.put(item(f"i{i}", "Match"), s)
    page = await a.text_search("match", s, limit=limit)
    assert (len(page.items), page.has_more, page.total, page.cursor) == (n_items, has_more, 3, None)


async def test_empty_scope_and_close():
    a, s = InMemoryAdapter(), MemoryScope(tenant_id="nobody")
    assert (await a.get("x", s), await a.count(s), await a.remove("x", s)) == (None, 0, False)
    page = await a.text_search("q", s)
    assert (page.items, page.has_more, page.total) == ([], False, 0)
    await a.put(item("x"), s)
    await a.close()
    assert await a.count(s) == 0 and await a.health_check() is True
    await a.put(item("y"), s)
    assert await a.count(s) == 1 and a._store
