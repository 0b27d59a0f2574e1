import json
import logging

import pytest

from quarlo.runtime.model.contracts.messages import ToolDefinition
from quarlo.runtime.prompt.components import builtin as b
from quarlo.runtime.prompt.components.builtin.grounding import _DEFAULT_REFUSAL_MARKER, _build_rules
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.composer import PromptComposer
from quarlo.runtime.prompt.context_types import (ConversationContext, ConversationMessage, KnowledgeChunk,
                                                  KnowledgeContext, MemoryContext, MemoryItem, OutputContext,
                                                  PromptContext, SafetyContext, SafetyRule, ToolContext, ToolResult)

from .conftest import Obj

DASH = "\u2014"
RULES = (
    "GROUNDING RULES:\n"
    "- Answer ONLY from the numbered CONTEXT chunks below. Do NOT use general or parametric knowledge for factual claims.\n"
    "- After every factual sentence, cite the supporting chunk number in square brackets, e.g. [1] or [2]. Cite only "
    "numbers that exist in the CONTEXT.\n"
    "- Combine facts only when the cited chunks clearly connect; do not infer beyond the evidence.\n"
    "- If the CONTEXT does not contain the answer, reply exactly:\n"
    "  {m}: <what is missing>\n"
    "- If a question has multiple parts and the CONTEXT supports some but not all of them, answer the supported parts "
    "with citations, then add a separate line '{m}: <the unsupported part>'. Do NOT refuse the whole question when any "
    "part is answerable, and never fabricate the unsupported part.\n"
    "- You are permitted and encouraged to abstain. Prefer an honest {m} over a confident unsupported answer.")


def ctx(**kw):
    return PromptContext(kw.pop("runtime", None), **kw)


def kctx(*chunks):
    return KnowledgeContext([KnowledgeChunk(c, 0.0, s, i) for i, (s, c) in enumerate(chunks)], len(chunks), [], "", 0)


def mem(content, **meta):
    return MemoryItem(content, 0.0, "", metadata=meta)


def safety(*descriptions):
    return SafetyContext([SafetyRule(str(i), d, "block", p) for i, (d, p) in enumerate(descriptions)], ["p"], ["r"])


def tools(defs, results):
    return ToolContext([ToolDefinition(n, d) for n, d in defs],
                       [ToolResult(n, "id", r, ok, error="err") for n, r, ok in results], 0)


def conv(*messages):
    return ConversationContext([ConversationMessage(r, c) for r, c in messages], len(messages), 0, "c", 0)


CASES = [
    # component, context, expected content (None: no segment)
    (b.SafetyInstructionComponent, ctx(), None),
    (b.SafetyInstructionComponent, ctx(safety=SafetyContext([], [], [])), None),
    (b.SafetyInstructionComponent, ctx(safety=safety(("No PII", 100))), "Safety rules:\n- No PII"),
    (b.SafetyInstructionComponent, ctx(safety=safety(("a", 100), ("b\nc", 1), ("", 5))), "Safety rules:\n- a\n- b\nc\n- "),
    (b.CapabilityInstructionComponent, ctx(capability=""), None),
    (b.CapabilityInstructionComponent, ctx(capability="chat"), "Capability: chat"),
    (b.GroundingRulesComponent, ctx(knowledge=kctx()), None),
    (b.GroundingRulesComponent, ctx(knowledge=Obj()), None),
    (b.GroundingRulesComponent, ctx(knowledge=kctx(("", "x"))), RULES.format(m="INSUFFICIENT_EVIDENCE")),
    (b.SystemPromptComponent, ctx(runtime=Obj(system_prompt="   ")), "   "),
    (b.SystemPromptComponent, ctx(runtime=Obj(system_prompt="")), None),
    (b.DeveloperPromptComponent, ctx(runtime=Obj(system_prompt="s")), None),
    (b.DeveloperPromptComponent, ctx(runtime=Obj(developer_prompt="dev")), "dev"),
    (b.UserPromptComponent, ctx(runtime=Obj(user_input="\nq?\n")), "\nq?\n"),
    (b.MemoryContextComponent, ctx(memory=MemoryContext([], 0, "memory", 0)), None),
    (b.MemoryContextComponent, ctx(memory=MemoryContext([mem("p1"), mem("L", source_type="experience", category="db",
                                                                          outcome="success"), mem("p2")], 3, "m", 0)),
     f"Lessons from past experience {DASH} follow what worked, do not repeat past failures:\n- [db, success] L\n\n"
     "Relevant memories:\n- p1\n- p2"),
    (b.MemoryContextComponent, ctx(memory=MemoryContext(
        [mem("a", source_type="experience", category="c"), mem("b", source_type="experience", outcome=7),
         mem("c", source_type="experience", category=0, outcome=""), mem("d", source_type="Experience"),
         mem("e", source_type=" experience")], 5, "m", 0)),
     f"Lessons from past experience {DASH} follow what worked, do not repeat past failures:\n- [c] a\n- [7] b\n- c\n\n"
     "Relevant memories:\n- d\n- e"),
    (b.MemoryContextComponent, ctx(memory=MemoryContext([mem("only", source_type="experience")], 1, "m", 0)),
     f"Lessons from past experience {DASH} follow what worked, do not repeat past failures:\n- only"),
    (b.KnowledgeContextComponent, ctx(knowledge=kctx()), None),
    (b.KnowledgeContextComponent, ctx(knowledge=kctx(("kb-7", "Alpha"), ("", "Beta"))),
     f"CONTEXT (the only permitted source of facts {DASH} cite as [n]):\n[1] (source: kb-7) Alpha\n\n[2] Beta\nEND OF CONTEXT"),
    (b.KnowledgeContextComponent, ctx(knowledge=kctx(("s", ""))),
     f"CONTEXT (the only permitted source of facts {DASH} cite as [n]):\n[1] (source: s) \nEND OF CONTEXT"),
    (b.ToolContextComponent, ctx(tools=tools([], [])), None),
    (b.ToolContextComponent, ctx(tools=tools([], [("x", "r", False)])), None),
    (b.ToolContextComponent, ctx(tools=tools([("search", "Find pages"), ("calc", "")],
                                            [("search", "3 hits", True), ("calc", "boom", False)])),
     "Available tools:\n- search: Find pages\n- calc: \n\nTool results:\n- search: 3 hits"),
    (b.ToolContextComponent, ctx(tools=tools([("a", "x"), ("a", "y")], [("a", "no", False)])),
     "Available tools:\n- a: x\n- a: y"),
    (b.ToolContextComponent, ctx(tools=tools([], [("n", 42, True)])), "Tool results:\n- n: 42"),
    (b.ConversationContextComponent, ctx(conversation=conv()), None),
    (b.ConversationContextComponent, ctx(conversation=conv(("user", "hello"))), "Conversation history:\nuser: hello"),
    (b.ConversationContextComponent, ctx(conversation=conv(("user", "a\nb"), ("assistant", ""), ("user", "c"))),
     "Conversation history:\nuser: a\nb\nassistant: \nuser: c"),
    (b.RuntimeContextComponent, ctx(runtime=Obj(user_id="abc", session_id="xyz")),
     "Runtime context:\nUser ID: abc\nSession ID: xyz"),
    (b.RuntimeContextComponent, ctx(runtime=Obj(session_id="xyz")), "Runtime context:\nSession ID: xyz"),
    (b.RuntimeContextComponent, ctx(runtime=Obj(user_id=0, session_id="")), None),
    (b.RuntimeContextComponent, ctx(runtime=Obj(user_id=42)), "Runtime context:\nUser ID: 42"),
    (b.OutputInstructionComponent, ctx(output=OutputContext()), None),
    (b.OutputInstructionComponent, ctx(output=OutputContext(format_instructions="   ")), "   "),
    (b.JSONSchemaInstructionComponent, ctx(output=OutputContext(json_schema_instruction="\nJSON\n")), "\nJSON\n"),
    (b.StructuredOutputComponent, ctx(output=OutputContext(structured_schema={})), None),
    (b.StructuredOutputComponent, ctx(output=OutputContext(structured_schema={"type": "text"})),
     'Output schema:\n{\n  "type": "text"\n}'),
]


@pytest.mark.parametrize("cls, context, expected", CASES)
def test_rendered_text(cls, context, expected):
    component = cls()
    segment = component.render(context)
    if expected is None:
        assert segment is None
        return
    assert segment.content == expected
    assert (segment.component_name, segment.priority) == (component.name, component.priority)
    assert segment.token_estimate == max(1, len(expected) // 4)
    assert segment.metadata == {}
    roles = {b.SystemPromptComponent: "system", b.DeveloperPromptComponent: "system", b.UserPromptComponent: "user"}
    assert segment.role == roles.get(cls)


@pytest.mark.parametrize("cls", [getattr(b, n) for n in b.__all__])
def test_context_without_fields_renders_nothing(cls):
    assert cls().render(object()) is None
    assert cls().render(ctx(runtime=Obj())) is None


def test_grounding_texts():
    default = b.GroundingRulesComponent()
    seg = default.render(ctx(knowledge=kctx(("", "x"))))
    assert len(seg.content) == 908 and seg.token_estimate == 227 and seg.content.count("INSUFFICIENT_EVIDENCE") == 3
    assert default._refusal_marker == _DEFAULT_REFUSAL_MARKER == "INSUFFICIENT_EVIDENCE"
    other = b.GroundingRulesComponent("NO_DATA")
    text = other.render(ctx(knowledge=kctx(("", "x")))).content
    assert text == RULES.format(m="NO_DATA") and "INSUFFICIENT_EVIDENCE" not in text
    assert _build_rules("").split("\n")[5] == "  : <what is missing>"
    assert len(_build_rules("")) == 845


def test_known_lengths():
    seg = b.RuntimeContextComponent().render(ctx(runtime=Obj(user_id="abc", session_id="xyz")))
    assert (len(seg.content), seg.token_estimate) == (45, 11)
    seg = b.RuntimeContextComponent().render(ctx(runtime=Obj(user_id="abc")))
    assert (len(seg.content), seg.token_estimate) == (29, 7)
    seg = b.StructuredOutputComponent().render(ctx(output=OutputContext(structured_schema={"name": "text"})))
    assert (len(seg.content), seg.token_estimate) == (35, 8)
    seg = b.CapabilityInstructionComponent().render(ctx(capability="chat"))
    assert (len(seg.content), seg.token_estimate) == (16, 4)
    assert b.UserPromptComponent().render(ctx(runtime=Obj(user_input="a" * 400))).token_estimate == 100


@pytest.mark.parametrize("schema", [
    {"z": 1, "a": [1, 2], "m": {}, "e": [], "d": {"nested": [True, None, 1.0, 1e300]}},
    {"desc": "café \u2028 \U0001F600 \x7f tab\t quote\" back\\ slash/"},
    {"nan": float("nan"), "inf": [float("inf"), -float("inf")], "f": 0.1 + 0.2},
])
def test_structured_schema_is_python_json(schema):
    seg = b.StructuredOutputComponent().render(ctx(output=OutputContext(structured_schema=schema)))
    assert seg.content == "Output schema:\n" + json.dumps(schema, indent=2)
    assert seg.content.isascii()


def test_derived_components_carry_their_own_values():
    class Late(b.SystemPromptComponent):
        @property
        def priority(self):
            return 25

    class Renamed(b.KnowledgeContextComponent):
        name = "kc_2"

    assert Late().render(ctx(runtime=Obj(system_prompt="s"))).priority == 25
    seg = Renamed().render(ctx(knowledge=kctx(("", "x"))))
    assert (seg.component_name, seg.priority) == ("kc_2", 50)


async def test_failures_go_to_the_composer(caplog):
    r = PromptComponentRegistry()
    for c in (b.StructuredOutputComponent(), b.OutputInstructionComponent(), b.MemoryContextComponent()):
        r.register(c)
    bad = ctx(output=OutputContext(format_instructions="F", structured_schema={"x": object()}),
              memory=MemoryContext([MemoryItem("m", 0, "", metadata=5)], 1, "m", 0))
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.prompt.composer"):
        raw, sm = await PromptComposer(r).compose(bad)
    assert raw.content == "F" and list(sm) == ["output_instruction"]
    assert len(caplog.records) == 2


def test_safety_missing_rules_fails():
    with pytest.raises(AttributeError):
        b.SafetyInstructionComponent().render(ctx(safety=Obj()))


async def test_full_prompt_order():
    r = PromptComponentRegistry()
    for name in b.__all__:
        r.register(getattr(b, name)())
    rt = Obj(system_prompt="SYS", developer_prompt="DEV", user_input="Q", user_id="u", session_id="s")
    context = ctx(runtime=rt, capability="rag", safety=safety(("rule", 1)), knowledge=kctx(("", "K")),
                  memory=MemoryContext([mem("M")], 1, "m", 0), tools=tools([("t", "d")], []),
                  conversation=conv(("user", "hi")),
                  output=OutputContext("FMT", {"a": 1}, "JSON"))
    raw, sm = await PromptComposer(r).compose(context, "rag")
    assert list(sm) == ["safety_instruction", "system_prompt", "developer_prompt", "capability_instruction",
                        "memory_context", "grounding_rules", "knowledge_context", "tool_context",
                        "conversation_context", "runtime_context", "user_prompt", "output_instruction",
                        "structured_output", "json_schema_instruction"]
    parts = raw.content.split("\n\n")
    assert parts[:4] == ["Safety rules:\n- rule", "SYS", "DEV", "Capability: rag"]
    assert parts[-4:] == ["Q", "FMT", 'Output schema:\n{\n  "a": 1\n}', "JSON"]
    assert raw.segment_count == 14


def test_new_subclasses_survive_an_eager_collector():
    import gc

    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for base in (b.GroundingRulesComponent, b.KnowledgeContextComponent, PromptComponentRegistry):
            sub = type("Sub", (base,), {})
            for _ in range(3):
                sub()
    finally:
        gc.set_threshold(*old)
