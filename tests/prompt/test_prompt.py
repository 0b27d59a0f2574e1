"""Prompt builder, provider prompt formatter and prompt optimizer."""
import logging
from datetime import datetime

import pytest

import quarlo.prompt as pkg
from quarlo.context.base import AIContext, MemoryContext
from quarlo.core.types import Message
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
from quarlo.prompt.builder import PromptBuilder
from quarlo.prompt.formatter import PromptFormatter
from quarlo.prompt.optimizer import PromptOptimizer


def rec(id, content):
    now = datetime(2024, 1, 1)
    return MemoryRecord(id, content, MemoryType.FACT, "t", 1, {}, now, now)


class Recorder:
    def __init__(self):
        self.entries = []

    def debug(self, event, **fields):
        self.entries.append((event, fields))


@pytest.fixture
def logs(monkeypatch):
    import quarlo.prompt.builder as b
    import quarlo.prompt.formatter as f
    import quarlo.prompt.optimizer as o
    rec = Recorder()
    for module in (b, f, o):
        monkeypatch.setattr(module, "_logger", rec)
    return rec


def test_package_exports_only_the_builder():
    assert list(pkg.__all__) == ["PromptBuilder"] and pkg.PromptBuilder is PromptBuilder


# --- builder -----------------------------------------------------------------------------------------

def test_default_context_gives_one_system_message():
    out = PromptBuilder().build(AIContext())
    assert [(m.role, m.content) for m in out] == [("system", "You are a helpful assistant.")]


def test_full_context_order_and_text():
    c = AIContext(MemoryContext([rec("m1", "Paris")]), user_input="Where?")
    c.knowledge.documents += [{"content": "D1", "id": 1}, {"content": "D2"}]
    c.tools.results.append({"tool": "calc", "out": 4})
    c.conversation.messages += [{"role": "assistant", "content": "hi", "extra": 1}, {}]
    out = PromptBuilder("I").build(c)
    assert out[0].content == ("I\n\nRelevant memory:\n[m1] (fact) Paris\n\nKnowledge:\n{'content': 'D1', 'id': 1}\n"
                              "{'content': 'D2'}\n\nTool results:\n{'tool': 'calc', 'out': 4}")
    assert [(m.role, m.content) for m in out[1:]] == [("assistant", "hi"), ("user", ""), ("user", "Where?")]
    assert all(m.metadata == {} for m in out) and out[1].metadata is not out[2].metadata


def test_empty_instruction_and_empty_memory_text():
    c = AIContext(MemoryContext([rec("m1", "M")]))
    assert PromptBuilder("").build(c)[0].content == "\n\nRelevant memory:\n[m1] (fact) M"

    class Blank:
        entries = [1]

        def to_text(self):
            return ""

    c2 = AIContext()
    c2.memory = Blank()
    assert PromptBuilder().build(c2)[0].content.endswith("Relevant memory:\n")


def test_same_user_text_twice_and_debug_entry(logs):
    c = AIContext(user_input="again")
    c.conversation.messages.append({"role": "user", "content": "again"})
    assert len(PromptBuilder().build(c)) == 3
    assert logs.entries == []
    out = PromptBuilder(debug=True).build(AIContext(MemoryContext([rec("m", "secret memory")])))
    [(event, fields)] = logs.entries
    assert event == "prompt_built" and len(out) == 1
    assert list(fields) == ["messages_count", "memory_entries", "knowledge_docs", "tool_results", "user_input_len",
                            "latency_ms"]
    assert [fields[k] for k in list(fields)[:5]] == [1, 1, 0, 0, 0]
    assert fields["latency_ms"] == round(fields["latency_ms"], 2) >= 0
    assert "secret memory" not in repr(fields)


def test_builder_errors_propagate():
    c = AIContext()
    c.conversation.messages.append(["not", "a", "dict"])
    with pytest.raises(AttributeError):
        PromptBuilder().build(c)


# --- formatter ---------------------------------------------------------------------------------------

MSGS = [Message("system", "S"), Message("user", "U"), Message("assistant", "A", {"k": 1}), Message("tool", "T")]


def test_formatter_shapes():
    assert PromptFormatter().format(MSGS) == [{"role": m.role, "content": m.content} for m in MSGS]
    gem = PromptFormatter("gemini").format(MSGS)
    assert [g["role"] for g in gem] == ["user", "user", "model", "model"]
    assert gem[2] == {"role": "model", "parts": [{"text": "A"}]}
    ant = PromptFormatter("anthropic").format(MSGS + [Message("System", "C")])
    assert [a["role"] for a in ant] == ["user", "user", "assistant", "tool", "System"] and ant[0]["content"] == "S"
    for p in ("Gemini", "Anthropic", "claude", ""):
        assert PromptFormatter(p).format(MSGS) == PromptFormatter().format(MSGS)
    assert MSGS[2].metadata == {"k": 1} and PromptFormatter("gemini").format([]) == []


def test_formatter_debug_entry(logs):
    PromptFormatter("Gemini", debug=True).format([])
    PromptFormatter("gemini", debug=True).format(MSGS)
    PromptFormatter("gemini").format(MSGS)
    assert [(e, list(f.items())[:3]) for e, f in logs.entries] == [
        ("prompt_formatted", [("provider", "Gemini"), ("messages_count", 0), ("formatted_count", 0)]),
        ("prompt_formatted", [("provider", "gemini"), ("messages_count", 4), ("formatted_count", 4)])]
    assert all(list(f)[-1] == "latency_ms" for _, f in logs.entries)


# --- optimizer ---------------------------------------------------------------------------------------

def test_optimizer_drops_empty_and_repeats_and_collapses(logs):
    meta = {"m": 1}
    msgs = [Message("system", "Rules"), Message("user", " \t\n"), Message("system", "Rules"),
            Message("user", "  hi\tthere \n"), Message("user", "hi\tthere"), Message("assistant", "hi\tthere"),
            Message("User", "hi\tthere"), Message("user", "hi  there", meta), Message("user", "", {})]
    out = PromptOptimizer(debug=True).optimize(msgs)
    assert [(m.role, m.content) for m in out] == [("system", "Rules"), ("user", "hi there"),
                                                  ("assistant", "hi there"), ("User", "hi there"),
                                                  ("user", "hi there")]
    [(event, fields)] = logs.entries
    assert event == "prompt_optimized" and list(fields) == ["messages_before", "messages_after", "removed",
                                                            "latency_ms"]
    assert (fields["messages_before"], fields["messages_after"], fields["removed"]) == (9, 5, 4)
    assert out[-1].metadata is meta and msgs[3].content == "  hi\tthere \n"
    out[-1].role = "changed"
    assert msgs[7].role == "user"
    assert PromptOptimizer(debug=True).optimize([]) == []
    assert list(logs.entries[-1][1].values())[:3] == [0, 0, 0]


def test_optimizer_needs_text_content():
    with pytest.raises(TypeError, match="str"):
        PromptOptimizer().optimize([Message("user", 5)])
