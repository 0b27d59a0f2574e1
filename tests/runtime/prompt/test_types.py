import pytest

from quarlo.runtime.prompt import PromptBundle as ExportedBundle
from quarlo.runtime.prompt import PromptContext as ExportedContext
from quarlo.runtime.prompt import context_types as ct
from quarlo.runtime.prompt import types as t


def test_segment_defaults_and_fresh_metadata():
    a, b = t.PromptSegment("c", "x"), t.PromptSegment(component_name="c", content="x")
    assert (a.role, a.priority, a.token_estimate, a.metadata) == (None, 100, 0, {})
    a.metadata["k"] = 1
    assert b.metadata == {} and a != b
    b.metadata["k"] = 1
    assert a == b


def test_defaults_of_figures_and_summary():
    e = t.TokenEstimation(total_tokens=5)
    assert [getattr(e, f) for f in ("system_tokens", "developer_tokens", "memory_tokens", "knowledge_tokens",
                                    "tool_tokens", "conversation_tokens", "user_tokens",
                                    "output_instruction_tokens")] == [0] * 8
    s = t.ContextSummary(1, 2, 3, 4, 5)
    assert s.output_format is None and s.memory_tokens_used == s.conversation_tokens_used == 0


@pytest.mark.parametrize("cls, n", [(t.OptimizationImpact, 6), (t.RawPrompt, 4), (t.ContextSummary, 5)])
def test_required_fields(cls, n):
    with pytest.raises(TypeError, match="missing"):
        cls(*range(n - 1))
    cls(*range(n))


def test_bundle_defaults_and_writable():
    b = ExportedBundle("p", [], 0, [], t.TokenEstimation(0), 0.0, [], [], True, [], {}, t.ContextSummary(0, 0, 0, 0, 0))
    other = ExportedBundle("p", [], 0, [], t.TokenEstimation(0), 0.0, [], [], True, [], {}, t.ContextSummary(0, 0, 0, 0, 0))
    assert b.optimization_impact is None and b.extensions == {} and b.extensions is not other.extensions
    b.validation_passed = False
    b.composition_time_ms = 1.5
    assert (b.validation_passed, b.composition_time_ms) == (False, 1.5)
    assert ExportedBundle is t.PromptBundle


def test_source_entry_equality_and_map_order():
    a, b = t.SourceEntry("c", 1, 2), t.SourceEntry("c", 1, 2)
    assert a == b and a.content_preview is None and a.position is None
    assert a != t.RawPrompt("c", 1, 2, None)
    m = t.SourceMap()
    m["x"], m["y"] = a, b
    m["x"] = t.SourceEntry("x2", 0, 0)
    assert list(m) == ["x", "y"] and m["x"].component == "x2"


def test_context_defaults():
    c, d = ExportedContext(runtime=None), ct.PromptContext(None)
    assert ExportedContext is ct.PromptContext
    assert (c.memory, c.knowledge, c.tools, c.conversation, c.safety, c.output, c.capability) == (None,) * 7
    c.extensions["k"] = 1
    assert d.extensions == {}
    o = ct.OutputContext()
    assert (o.format_instructions, o.structured_schema, o.json_schema_instruction, o.response_format) == (None,) * 4
    assert o.constraints == [] and o.constraints is not ct.OutputContext().constraints
    assert ct.SafetyRule("r", "d", "a").priority == 100
    m = ct.MemoryItem("c", 0.5, "s")
    assert m.timestamp is None and m.metadata == {}
    assert m == ct.MemoryItem("c", 0.5, "s") and m != ct.MemoryItem("c", 0.5, "s", metadata={"k": 1})
    with pytest.raises(TypeError):
        ct.MemoryContext([], 0, "memory")
    with pytest.raises(TypeError):
        ct.ToolResult("t", "id", 1)
    k = ct.KnowledgeContext([], 5, [], "q", 1)
    assert k.total_chunks == 5
