"""Memory contracts: adapter items, scopes, capabilities, search queries and result pages."""
import datetime as dt

import pytest

from quarlo.memory.contracts import (MemoryCapabilities, MemoryClassification, MemoryContradiction, MemoryItem,
                                     MemoryRelationship, MemoryScope, MemoryScores, MemorySearchQuery, MemoryType,
                                     PaginatedResult, StorageTier)
from quarlo.memory.types import MemoryType as TypesMemoryType

NOW = dt.datetime(2024, 1, 1)
TAIL = (" is declared on MemorySearchQuery but no ordering is implemented: results come back in {acc} order and "
        "nothing reads this field. It is refused rather than ignored because silently returning a different order "
        "than the one asked for is a wrong answer. Only {field}={acc} is accepted. To bound results by time use "
        "created_after/created_before — that filters, it does not sort.")


def item(**kw):
    args = ["i", "c", MemoryType.FACT, "cat", [], "t", "u", None, "s", "doc", 0.5, 0.1, 0.2, 0.3, 1, None, [], [], [],
            [], None, {}, NOW, NOW]
    return MemoryItem(*args, **kw)


def test_search_query_defaults():
    q = MemorySearchQuery()
    assert (q.limit, q.sort_by, q.sort_order, q.verified_only, q.exclude_inferred) == (10, "relevance", "desc", False, False)
    assert all(getattr(q, f) is None for f in ("text", "embedding", "memory_type", "category", "tags", "min_score",
                                              "created_after", "created_before", "cursor", "graph_depth"))
    assert MemorySearchQuery(limit=None).limit is None


@pytest.mark.parametrize("kw, field, given", [
    (dict(sort_by="created_at", sort_order="asc"), "sort_by", "'created_at'"),
    (dict(sort_order="asc"), "sort_order", "'asc'"),
    (dict(sort_order=None), "sort_order", "None"),
    (dict(sort_by="Relevance"), "sort_by", "'Relevance'"),
    (dict(sort_order=" desc"), "sort_order", "' desc'"),
])
def test_search_query_refuses_orderings(kw, field, given):
    with pytest.raises(ValueError) as info:
        MemorySearchQuery(**kw)
    acc = "'relevance'" if field == "sort_by" else "'desc'"
    assert str(info.value) == field + "=" + given + TAIL.format(acc=acc, field=field)


def test_search_query_check_runs_once_and_reads_subclass_table():
    q = MemorySearchQuery(sort_by="relevance")
    q.sort_by = "date"
    assert q.sort_by == "date"

    class Chrono(MemorySearchQuery):
        _SORT_SUPPORTED = {"sort_by": "created_at", "sort_order": "desc"}

    assert Chrono(sort_by="created_at").sort_by == "created_at"
    with pytest.raises(ValueError):
        Chrono()
    with pytest.raises(TypeError):
        MemorySearchQuery(unknown=1)


def test_scope_capabilities_and_required_records():
    a, b = MemoryScope("t"), MemoryScope("t")
    a.permissions.append("read")
    assert b.permissions == [] and b.max_memories is None
    caps = MemoryCapabilities()
    flags = {k: getattr(caps, k) for k in MemoryCapabilities.__match_args__}
    assert len(flags) == 16 and [k for k, v in flags.items() if v] == ["supports_store", "supports_retrieve",
                                                                         "supports_delete"]
    for cls in (PaginatedResult, MemoryScores, MemoryClassification, MemoryContradiction):
        with pytest.raises(TypeError):
            cls()
    page = PaginatedResult[MemoryItem]([item()], None, False, 1)
    assert page.items[0].id == "i" and page.total == 1


def test_item():
    a = item()
    assert (a.accessed_at, a.expires_at, a.archived_at, a.deleted_at) == (None, None, None, None)
    assert not any((a.is_confirmed, a.is_disputed, a.needs_review, a.is_archived, a.is_deleted))
    assert a == item() and a != item(is_deleted=True)
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        MemoryItem("i", "c")


def test_enumerations():
    assert MemoryType is TypesMemoryType
    assert StorageTier.FROZEN == "frozen" and str(StorageTier.FROZEN) == "frozen"
    with pytest.raises(ValueError):
        StorageTier("Frozen")
    assert MemoryRelationship("summarizes") is MemoryRelationship.SUMMARIZES
    assert [m.value for m in MemoryRelationship][:4] == ["related_to", "derived_from", "contradicts", "supports"]
