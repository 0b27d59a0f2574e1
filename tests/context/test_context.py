"""Context records, the context budget and the context merger."""
import inspect
from datetime import datetime

import pytest

import quarlo.context as pkg
from quarlo.context import ai
from quarlo.context.base import (AIContext, ConversationContext, KnowledgeContext, MemoryContext, ToolContext,
                                 WorkflowContext)
from quarlo.context.budget import ContextBudget, _estimate_tokens
from quarlo.context.merger import ContextMerger
from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.plan import StrategyType
from quarlo.memory.types import MemoryType


def rec(id, content, memory_type=MemoryType.FACT):
    now = datetime(2024, 1, 1)
    return MemoryRecord(id, content, memory_type, "t", 1, {}, now, now)


def test_package_exports_the_light_family():
    assert pkg.__all__ == ["AIContext", "KnowledgeContext", "MemoryContext", "SessionContext"]
    assert pkg.AIContext is ai.AIContext and pkg.AIContext is not AIContext
    c = pkg.AIContext("what?")
    assert (c.query, c.knowledge, c.memory, c.session, c.metadata) == ("what?", None, None, None, {})
    assert not hasattr(c, "user_input")
    with pytest.raises(TypeError):
        pkg.AIContext()
    with pytest.raises(TypeError):
        pkg.SessionContext()
    assert pkg.SessionContext("s1").user_id is None
    assert pkg.KnowledgeContext().chunks == [] and pkg.MemoryContext().session_id is None
    assert str(inspect.signature(ai.AIContext)) == (
        "(query, knowledge=None, memory=None, session=None, metadata=<factory>)")


def test_memory_context_estimates_and_text():
    m = MemoryContext()
    assert (m.entry_count, m.token_estimate, m.estimated_tokens, m.to_text()) == (0, 0, 0, "")
    m.entries += [rec("a", "abc"), rec("b", "xyz")]
    assert m.token_estimate == 0
    assert MemoryContext([rec("a", "1234567")]).token_estimate == 1
    assert MemoryContext([rec("a", "12345678")]).token_estimate == 2
    assert MemoryContext([rec("a", "€€€€")]).token_estimate == 1
    two = MemoryContext([rec("m1", "Paris\nFrance"), rec("m2", "x\ny", MemoryType.PREFERENCE)])
    assert two.to_text() == "[m1] (fact) Paris\nFrance\n[m2] (preference) x\ny"
    assert len(two.to_text().split("\n")) == 4


def test_from_results_and_snapshot():
    a, b = rec("a", "alpha beta"), rec("b", "12345678")
    m = MemoryContext.from_results([RetrievalResult(a, 0.5, StrategyType.KEYWORD), b])
    assert m.entries == [a, b] and m.entries[0] is a
    assert m.estimated_tokens == m.token_estimate == 4
    assert MemoryContext.from_results([]) == MemoryContext()
    m.entries.append(rec("c", "8 chars!"))
    assert (m.token_estimate, m.entry_count, m.estimated_tokens) == (6, 3, 4)
    with pytest.raises(AttributeError):
        MemoryContext.from_results([object()])


def test_ai_context_parts_and_estimate():
    x, y = AIContext(), AIContext()
    assert x == y and x.memory is not y.memory and x.user_input == "" and x.total_token_estimate == 0
    x.memory.entries.append(rec("a", "12345678"))
    assert x != y and y.memory.entries == []
    c = AIContext(user_input="0123456789")
    assert c.total_token_estimate == 2
    c.knowledge.documents.append({"content": "x" * 400})
    c.tools.results.append({"r": "y" * 400})
    c.conversation.messages.append({"role": "user", "content": "z" * 400})
    assert c.total_token_estimate == 2
    assert isinstance(c.workflow, WorkflowContext) and isinstance(c.conversation, ConversationContext)


# --- budget ------------------------------------------------------------------------------------------

def test_budget_defaults_and_fallback_share():
    b = ContextBudget()
    assert b.total_budget == 4000
    assert [b.get_budget(s) for s in ("memory", "knowledge", "tools", "conversation", "user_input", "workflow")] == [
        1600, 1000, 600, 600, 200, 400]
    small = ContextBudget(10)
    assert [small.get_budget(s) for s in ("memory", "knowledge", "tools", "conversation", "user_input", "x")] == [
        4, 2, 1, 1, 0, 1]
    assert list(ContextBudget.DEFAULT_ALLOCATION) == ["memory", "knowledge", "tools", "conversation", "user_input"]
    b._allocation["memory"] = 0.9
    assert ContextBudget().get_budget("memory") == 1600 and ContextBudget.DEFAULT_ALLOCATION["memory"] == 0.4
    with pytest.raises(AttributeError):
        b.total_budget = 5


def test_budget_set_allocation_is_live():
    b = ContextBudget()
    table = {"memory": 0.5}
    b.set_allocation(table)
    assert b.get_budget("memory") == 2000 and b.get_budget("user_input") == 400
    table["user_input"] = 0.25
    assert b.get_budget("user_input") == 1000


def test_budget_subclass_default_table():
    class Narrow(ContextBudget):
        DEFAULT_ALLOCATION = {"memory": 0.1}

    assert Narrow(1000).get_budget("memory") == 100


def test_budget_check_reports():
    assert ContextBudget().check(AIContext()) == {
        "memory": {"tokens": 0, "budget": 1600, "ok": True},
        "user_input": {"tokens": 1, "budget": 200, "ok": True},
        "total": {"tokens": 1, "budget": 4000, "ok": True},
    }
    exact = AIContext(MemoryContext([rec("a", "x" * 6400)]))
    assert ContextBudget().check(exact)["memory"]["ok"] is True
    over = AIContext(MemoryContext([rec("a", "x" * 6404)]))
    report = ContextBudget().check(over)
    assert report["memory"]["ok"] is False and report["total"]["ok"] is True
    assert ContextBudget(10).check(AIContext(user_input="abcd"))["user_input"] == {"tokens": 1, "budget": 0,
                                                                                 "ok": False}
    zero = ContextBudget(0).check(AIContext())
    assert (zero["memory"]["ok"], zero["user_input"]["ok"], zero["total"]["ok"]) == (True, False, False)
    busy = AIContext(user_input="hello there")
    busy.knowledge.documents.append({"d": "x" * 100000})
    assert ContextBudget().check(busy) == ContextBudget().check(AIContext(user_input="hello there"))
    assert (_estimate_tokens(""), _estimate_tokens("1234567"), _estimate_tokens("12345678")) == (1, 1, 2)
    with pytest.raises(AttributeError):
        ContextBudget().check(pkg.AIContext("q"))


# --- merger ------------------------------------------------------------------------------------------

def test_merger():
    merger = ContextMerger()
    assert merger.merge() == AIContext()
    mem = MemoryContext()
    merged = merger.merge(memory=mem, user_input="  hi  ")
    assert merged.memory is mem and merged.user_input == "  hi  "
    mem.entries.append(rec("a", "x"))
    assert merged.memory.entry_count == 1
    assert merger.merge().memory is not merger.merge().memory
    tools = ToolContext([{"r": 1}])
    m2 = merger.merge(tools=tools, knowledge=KnowledgeContext())
    assert m2.tools is tools and m2.conversation == ConversationContext() and m2.metadata == {}
    with pytest.raises(TypeError):
        merger.merge(mem)
