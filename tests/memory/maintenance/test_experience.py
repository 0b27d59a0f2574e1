import re

import pytest

from maintenance_support import make
from quarlo.memory.experience import ExperienceCategory, ExperienceLog
from quarlo.memory.types import MemoryType


class Result:
    def __init__(self, success=True, data=None, error=None):
        self.success, self.data, self.error = success, data, error


class Page:
    def __init__(self, items):
        self.items = items


class Runtime:
    def __init__(self, store_result=None, search_result=None):
        self.stored = []
        self.searches = []
        self.store_result = store_result or Result()
        self.search_result = search_result

    async def store(self, record, context):
        self.stored.append((record, context))
        return self.store_result

    async def search(self, query, context):
        self.searches.append((query, context))
        return self.search_result


async def test_record_builds_reflection():
    rt = Runtime()
    log = ExperienceLog(rt)
    rid = await log.record("Retry with backoff", ExperienceCategory.TOOL_ERROR, "t1", outcome="timeout",
                           query="q", derived_from=["m1"], source_reliability=1)
    assert re.fullmatch(r"exp_[0-9a-f]{12}", rid)
    (record, ctx), = rt.stored
    assert record.id == rid and record.memory_type == MemoryType.REFLECTION and record.tenant == "t1"
    assert record.tags == ["tool_error", "timeout"] and record.category == "tool_error"
    assert record.metadata == {"query": "q", "outcome": "timeout"} and list(record.metadata) == ["query", "outcome"]
    assert record.source_type == "experience" and record.derived_from == ["m1"] and record.source_reliability == 1
    assert record.user_id == "" and ctx.tenant_id == "t1" and ctx.user_id == ""
    assert record.created_at == record.updated_at and record.created_at.tzinfo is None
    rid2 = await log.record("x", ExperienceCategory.OTHER, "t1", derived_from=[])
    assert rid2 != rid and rt.stored[1][0].derived_from == [] and rt.stored[1][0].tags == ["other"]


@pytest.mark.parametrize("kwargs, message", [
    ({"derived_from": "abc"}, "derived_from is a string ('abc'), not a list of record ids: it would iterate to 3 "
                              "single characters, each stored as its own provenance id. Pass a one-element list."),
    ({"source_reliability": True}, "source_reliability is a bool (True), not a number"),
    ({"source_reliability": "0.5"}, "source_reliability is a str ('0.5'), not a number"),
    ({"source_reliability": 1.5}, "source_reliability 1.5 is outside [0.0, 1.0]: score_confidence"),
    ({"source_reliability": float("nan")}, "source_reliability nan is outside"),
])
async def test_record_refuses_bad_values(kwargs, message):
    rt = Runtime()
    with pytest.raises(ValueError) as info:
        await ExperienceLog(rt).record("l", ExperienceCategory.OTHER, "t1", **kwargs)
    assert str(info.value).startswith(message) and rt.stored == []


async def test_failed_store_raises():
    with pytest.raises(RuntimeError, match="^experience record failed: boom$"):
        await ExperienceLog(Runtime(store_result=Result(False, error="boom"))).record("l", "other", "t1")


def exp(id, category="tool_error", source="experience", memory_type=MemoryType.REFLECTION):
    return make(id, memory_type=memory_type, category=category, source_type=source)


@pytest.mark.parametrize("limit, category, fetch, expected", [
    (3, None, 3, ["a", "c", "d"]),
    (1, ExperienceCategory.REFUSAL, 10, ["d"]),
    (4, ExperienceCategory.TOOL_ERROR, 20, ["a", "c", "f"]),
    (2, ExperienceCategory.TOOL_ERROR, 10, ["a", "c"]),
    (0, None, 0, []),
])
async def test_recall(limit, category, fetch, expected):
    items = [exp("a"), exp("b", source="other"), exp("c"), exp("d", category="refusal"),
             exp("e", memory_type=MemoryType.FACT), exp("f")]
    rt = Runtime(search_result=Result(data=Page(items)))
    got = await ExperienceLog(rt).recall("why", "t1", limit=limit, category=category)
    assert [r.id for r in got] == expected
    (query, ctx), = rt.searches
    assert (query.text, query.limit, query.memory_type, ctx.tenant_id) == ("why", fetch, MemoryType.REFLECTION, "t1")


@pytest.mark.parametrize("result", [Result(False, error="x"), Result(True, data=None)])
async def test_recall_failure_is_empty(result):
    assert await ExperienceLog(Runtime(search_result=result)).recall("q", "t1") == []
