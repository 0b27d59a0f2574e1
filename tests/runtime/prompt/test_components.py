import pytest

from quarlo.runtime.prompt.components import builtin
from quarlo.runtime.prompt.components.base import PromptComponent, estimate_token_count
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.context_types import PromptContext

from .conftest import Comp


@pytest.mark.parametrize("text, n", [("", 1), ("abc", 1), ("a" * 8, 2), ("a" * 9, 2), ("a" * 12, 3),
                                     ("é" * 8, 2), ("a" * 4003, 1000)])
def test_estimate_token_count(text, n):
    assert estimate_token_count(text) == n


def test_estimate_of_no_length_is_type_error():
    with pytest.raises(TypeError):
        estimate_token_count(None)


def test_contract_refuses_incomplete_classes():
    with pytest.raises(TypeError):
        PromptComponent()

    class NoRender(PromptComponent):
        name = "x"
        priority = 1

    with pytest.raises(TypeError):
        NoRender()

    class Full(NoRender):
        def render(self, context):
            return None

    c = Full()
    assert c.required is True and c.capability_filter is None and c.estimate_tokens(None) == 0


def test_estimate_tokens_uses_content_not_segment_estimate():
    assert Comp("a", 1, "12345678", estimate=99).estimate_tokens(None) == 2


def test_all_orders_by_priority_stably(registry_of):
    a, b, c, d = Comp("a", 50), Comp("b", 10), Comp("c", 50), Comp("d", 30)
    assert registry_of(a, b, c, d).all() == [b, d, a, c]


def test_replace_keeps_place_and_reregister_moves_back(registry_of):
    a, b, c = Comp("a", 5), Comp("b", 5), Comp("c", 5)
    r = registry_of(a, b, c)
    a2 = Comp("a", 5)
    r.register(a2)
    assert r.get("a") is a2 and r.all() == [a2, b, c]
    r.unregister("a")
    r.register(a2)
    assert r.all() == [b, c, a2]


def test_unknown_names_and_empty_registry():
    r = PromptComponentRegistry()
    r.unregister("nope")
    assert r.get("nope") is None and r.all() == [] and r.list_for_capability("chat") == []


def test_list_for_capability(registry_of):
    keep = [Comp("none", 1), Comp("both", 2, capabilities=["chat", "rag"])]
    drop = [Comp("rag", 3, capabilities=["rag"]), Comp("cap", 4, capabilities=["Chat"]), Comp("empty", 5, capabilities=[])]
    assert registry_of(*keep, *drop).list_for_capability("chat") == keep


def test_lists_are_snapshots(registry_of):
    r = registry_of(Comp("a", 1))
    listed = r.all()
    r.register(Comp("b", 0))
    assert [c.name for c in listed] == ["a"]


def test_builtin_priorities_and_equal_priority_order():
    r = PromptComponentRegistry()
    for cls in (builtin.SafetyInstructionComponent, builtin.SystemPromptComponent, builtin.DeveloperPromptComponent,
                builtin.UserPromptComponent, builtin.GroundingRulesComponent, builtin.KnowledgeContextComponent,
                builtin.MemoryContextComponent):
        r.register(cls())
    assert [(c.name, c.priority) for c in r.all()] == [
        ("safety_instruction", 10), ("system_prompt", 20), ("developer_prompt", 30), ("grounding_rules", 40),
        ("memory_context", 40), ("knowledge_context", 50), ("user_prompt", 80)]


BUILTINS = [
    ("SafetyInstructionComponent", "safety_instruction", 10, True),
    ("SystemPromptComponent", "system_prompt", 20, True),
    ("DeveloperPromptComponent", "developer_prompt", 30, False),
    ("CapabilityInstructionComponent", "capability_instruction", 35, False),
    ("GroundingRulesComponent", "grounding_rules", 40, False),
    ("MemoryContextComponent", "memory_context", 40, False),
    ("KnowledgeContextComponent", "knowledge_context", 50, False),
    ("ToolContextComponent", "tool_context", 60, False),
    ("ConversationContextComponent", "conversation_context", 70, False),
    ("RuntimeContextComponent", "runtime_context", 75, False),
    ("UserPromptComponent", "user_prompt", 80, True),
    ("OutputInstructionComponent", "output_instruction", 85, False),
    ("StructuredOutputComponent", "structured_output", 86, False),
    ("JSONSchemaInstructionComponent", "json_schema_instruction", 87, False),
]


@pytest.mark.parametrize("cls_name, name, priority, required", BUILTINS)
def test_builtin_constants(cls_name, name, priority, required):
    c = getattr(builtin, cls_name)()
    assert (c.name, c.priority, c.required, c.capability_filter) == (name, priority, required, None)
    assert isinstance(c, PromptComponent) and c.render(PromptContext(None)) is None
    assert c.estimate_tokens(PromptContext(None)) == 0
    with pytest.raises(TypeError):
        getattr(builtin, cls_name)(1, 2)


def test_builtin_export_list():
    assert builtin.__all__ == [
        "SafetyInstructionComponent", "SystemPromptComponent", "DeveloperPromptComponent", "UserPromptComponent",
        "MemoryContextComponent", "GroundingRulesComponent", "KnowledgeContextComponent", "ToolContextComponent",
        "ConversationContextComponent", "RuntimeContextComponent", "CapabilityInstructionComponent",
        "OutputInstructionComponent", "StructuredOutputComponent", "JSONSchemaInstructionComponent"]
